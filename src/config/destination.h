// A folder's destination directory: when the host makes it, and whether a path the user gives
// for a new destination can serve as one.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "config/folder_form.h"

namespace velmora::config {

// The moments at which a destination directory may be made.
enum class DestinationMoment {
  // A folder registered with the coordination server (at start, and after every change): made
  // only with `auto_create_folder`, which lets a user keep a destination on a disk that is
  // mounted later.
  registration,
  // A client admitted to the folder: always, since the session writes into it.
  admission,
  // The user named a destination for the folder (a new folder counts as registered, above): always.
  edit,
};

// Whether the destination is made at `moment`.
bool MakesDestination(DestinationMoment moment, bool auto_create_folder);

// Makes `target_folder` with its missing parents (permission bits 0755) when MakesDestination
// says so; nothing for an empty path. `auto_create_folder` matters only at registration.
// Error: "mkdir {path}: {cause}".
Result<void> PrepareDestination(std::string_view target_folder, DestinationMoment moment,
                                bool auto_create_folder = false);

// For a destination the user has just typed or picked, the reason it cannot serve, or nothing:
// it must be an absolute path that is a directory or can be made below the nearest directory
// that exists. Stored destinations are never put to this test, so they keep working as they are.
std::optional<Refusal> CheckNewDestination(std::string_view path);

}  // namespace velmora::config
