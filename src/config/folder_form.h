// The checks and defaults of the add, edit and reset-password forms, shared by every front end
// that changes folders (the manager window, velmora-folders), so that they accept and refuse the
// same input with the same texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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
  std::int64_t keep_versions_days = 0;  // 0 keeps no versions
};

// How long a folder keeps the files its syncs replace or delete, in whole days: 0 keeps none,
// and a hundred years is the most, well past any real use, so that a slip of the keyboard is
// refused rather than taken as "forever".
inline constexpr std::int64_t kMostKeepVersionsDays = 36500;

// The days as typed (white space around them aside): decimal digits only, so "-1", "+5", "1.5"
// and "30d" are refused, with the same text as a number out of range.
std::expected<std::int64_t, Refusal> ParseKeepVersionsDays(std::string_view text);
// `days` itself, or the refusal of a number out of range.
std::expected<std::int64_t, Refusal> CheckKeepVersionsDays(std::int64_t days);

// The new folder: label, destination and key trimmed; an empty label becomes the last element
// of the destination; id, creation time and "Never" from `now`; the days checked. The
// destination is neither examined nor created here.
std::expected<FolderEntry, Refusal> NewFolderFromForm(
    const AddFolderForm& form, std::chrono::system_clock::time_point now);

struct EditFolderForm {
  std::string label;
  std::string destination;
  // Absent leaves the stored days as they are: the window's dialog has no field for them.
  std::optional<std::int64_t> keep_versions_days{};
  bool operator==(const EditFolderForm&) const = default;
};

// The label and destination to store, trimmed, with the same rule for an empty label, and the
// days checked when given.
std::expected<EditFolderForm, Refusal> CheckEditForm(const EditFolderForm& form);

}  // namespace velmora::config
