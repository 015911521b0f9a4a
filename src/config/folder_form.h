// The checks and defaults of the add, edit and reset-password forms, shared by every front end
// that changes folders (the manager window, velmora-folders), so that they accept and refuse the
// same input with the same texts.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "config/host_config.h"

namespace velmora::config {

// Why a change was not made: a title and a text, as an error box shows them.
struct Refusal {
  std::string title;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

struct AddFolderForm {
  std::string label{};
  std::string destination{};
  std::string sync_key{};
  std::string password{};  // taken exactly as typed; an empty password is allowed
};

// The new folder: label, destination and key trimmed; an empty label becomes the last element
// of the destination; id, creation time and "Never" from `now`. The destination is neither
// examined nor created here.
std::expected<FolderEntry, Refusal> NewFolderFromForm(
    const AddFolderForm& form, std::chrono::system_clock::time_point now);

struct EditFolderForm {
  std::string label;
  std::string destination;
  bool operator==(const EditFolderForm&) const = default;
};

// The label and destination to store, trimmed, with the same rule for an empty label.
std::expected<EditFolderForm, Refusal> CheckEditForm(const EditFolderForm& form);

}  // namespace velmora::config
