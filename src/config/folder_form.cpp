#include "config/folder_form.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "base/strings.h"
#include "config/legacy_migration.h"

namespace velmora::config {
namespace {

std::string LocalMinute(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:%Y-%m-%d %H:%M}", local);
}

std::string LabelOrBaseName(std::string_view label, std::string_view destination) {
  return label.empty() ? WindowsBaseName(destination) : std::string(label);
}

}  // namespace

std::expected<FolderEntry, Refusal> NewFolderFromForm(
    const AddFolderForm& form, std::chrono::system_clock::time_point now) {
  const std::string_view destination = TrimSpace(form.destination);
  const std::string_view key = TrimSpace(form.sync_key);
  if (destination.empty()) {
    return std::unexpected(Refusal{"Folder Required", "Please select a destination folder."});
  }
  if (key.empty()) return std::unexpected(Refusal{"Key Required", "Sync Key is required."});
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  return FolderEntry{
      .id = std::to_string(since_epoch.count()),
      .name = LabelOrBaseName(TrimSpace(form.label), destination),
      .sync_key = std::string(key),
      .target_folder = std::string(destination),
      .created_at = LocalMinute(now),
      .last_sync = "Never",
      .password = form.password,
      .password_chosen = true,
  };
}

std::expected<EditFolderForm, Refusal> CheckEditForm(const EditFolderForm& form) {
  const std::string_view destination = TrimSpace(form.destination);
  if (destination.empty()) {
    return std::unexpected(
        Refusal{"Folder Required", "Please select a destination directory."});
  }
  return EditFolderForm{LabelOrBaseName(TrimSpace(form.label), destination),
                        std::string(destination)};
}

}  // namespace velmora::config
