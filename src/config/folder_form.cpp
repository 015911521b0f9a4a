/*
 * Turns the text and numbers of a form into values ready to store, or into a Refusal naming the
 * first thing found wrong. Typed days go through ParseKeepVersionsDays and days that are already a
 * number through CheckKeepVersionsDays; both build the same refusal. The add and edit checks work
 * on trimmed views into the form and copy the text out at the end, without touching the disk.
 */
#include "config/folder_form.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <ctime>

#include "base/strings.h"
#include "config/legacy_migration.h"

namespace velmora::config {
namespace {

std::string LocalMinute(std::chrono::system_clock::time_point now) {
  // localtime_r fills the caller's own tm, so threads that stamp entries at the same time share no
  // buffer.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:%Y-%m-%d %H:%M}", local);
}

// Expects both arguments trimmed: a label of blanks would otherwise count as given.
std::string LabelOrBaseName(std::string_view label, std::string_view destination) {
  return label.empty() ? WindowsBaseName(destination) : std::string(label);
}

// One text for every way the days can be wrong, naming what was given.
Refusal BadKeepVersionsDays(std::string_view given) {
  // `given` goes in as it stands, so typed text is quoted by the caller and a number is passed as
  // bare digits.
  return Refusal{"Invalid Versions Setting",
                 fmt::format("Versions are kept for a whole number of days from 0 (none) to {}, "
                             "not {}.",
                             kMostKeepVersionsDays, given)};
}

}  // namespace

std::expected<std::int64_t, Refusal> ParseKeepVersionsDays(std::string_view text) {
  const std::string_view digits = TrimSpace(text);
  std::int64_t days = 0;
  // Parsing stops at the first character that does not fit: "30d" yields 30 with `end` at the d,
  // so `end` is compared as well. "-0" parses to 0 and is refused by the sign test alone.
  // Emptiness is tested before front(), which needs a character.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  // from_chars takes a minus sign, which is no whole number of days.
  if (digits.empty() || digits.front() == '-' || ec != std::errc() ||
      end != digits.data() + digits.size() || days > kMostKeepVersionsDays) {
    return std::unexpected(BadKeepVersionsDays(Quote(text)));
  }
  return days;
}

std::expected<std::int64_t, Refusal> CheckKeepVersionsDays(std::int64_t days) {
  if (days < 0 || days > kMostKeepVersionsDays) {
    return std::unexpected(BadKeepVersionsDays(std::to_string(days)));
  }
  return days;
}

std::expected<FolderEntry, Refusal> NewFolderFromForm(
    const AddFolderForm& form, std::chrono::system_clock::time_point now) {
  const std::string_view destination = TrimSpace(form.destination);
  const std::string_view key = TrimSpace(form.sync_key);
  if (destination.empty()) {
    return std::unexpected(Refusal{"Folder Required", "Please select a destination folder."});
  }
  if (key.empty()) return std::unexpected(Refusal{"Key Required", "Sync Key is required."});
  const auto keep_days = CheckKeepVersionsDays(form.keep_versions_days);
  if (!keep_days) return std::unexpected(keep_days.error());
  // The cast fixes the unit of the id to nanoseconds, whatever the clock's own tick; equal times
  // give equal ids.
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  return FolderEntry{
      .id = std::to_string(since_epoch.count()),
      .name = LabelOrBaseName(TrimSpace(form.label), destination),
      .sync_key = std::string(key),
      .target_folder = std::string(destination),
      .created_at = LocalMinute(now),
      .last_sync = "Never",
      .keep_versions_days = *keep_days,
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
  // Tests presence, not value: a given 0 is checked and kept.
  if (form.keep_versions_days) {
    if (auto days = CheckKeepVersionsDays(*form.keep_versions_days); !days) {
      return std::unexpected(days.error());
    }
  }
  return EditFolderForm{LabelOrBaseName(TrimSpace(form.label), destination),
                        std::string(destination), form.keep_versions_days};
}

}  // namespace velmora::config
