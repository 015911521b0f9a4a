/*
 * Turns a retention in days into a cutoff in Unix seconds and has the destination drop the
 * versions before it. The daily loop takes a config snapshot at each sweep and handles the folders
 * one after another. A folder that is claimed, locked or cannot be opened is skipped without an
 * error.
 */
#include "session/versions_cleanup.h"

#include "base/interruptible_sleep.h"

namespace velmora::session {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

void RemoveExpiredVersions(syncengine::Destination& destination, std::int64_t keep_days,
                           std::chrono::system_clock::time_point now) {
  if (keep_days <= 0) return;
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A retention longer than the clock can count keeps everything.
  std::int64_t keep_seconds = 0;
  std::int64_t cutoff = 0;
  // Both builtins return true on overflow, so an enormous day count leaves here instead of
  // wrapping into a cutoff that could delete recent versions.
  if (__builtin_mul_overflow(keep_days, kSecondsPerDay, &keep_seconds) ||
      __builtin_sub_overflow(now_seconds, keep_seconds, &cutoff)) {
    return;
  }
  (void)destination.RemoveVersionsBefore(cutoff);
}

void SweepExpiredVersions(SessionServices& services, std::chrono::system_clock::time_point now) {
  for (const config::FolderEntry& folder : services.config->Snapshot().folders) {
    if (folder.keep_versions_days <= 0) continue;
    // Named so that it lives until the iteration ends; a temporary would be gone before the
    // removal starts.
    const auto claim = services.slots.TryClaim(folder.sync_key, folder.target_folder);
    if (!claim) continue;
    auto destination = syncengine::Destination::Open(folder.target_folder);
    if (!destination || !destination->Lock()) continue;
    RemoveExpiredVersions(*destination, folder.keep_versions_days, now);
  }
}

void RunVersionsSweeper(SessionServices& services, std::stop_token stop) {
  do {
    SweepExpiredVersions(services, std::chrono::system_clock::now());
  } while (SleepFor(stop, std::chrono::hours(24)));
}

}  // namespace velmora::session
