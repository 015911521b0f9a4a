/*
 * Finds and edits sync folders by normalized key, and keeps one mutex-guarded record in step with
 * its file. Saving and reloading both take the mutex, then the file lock, and then compare the
 * file's identity with the last known one, loading the file when they differ. An edit is made on a
 * draft that becomes the record after a successful save, or after a failed one if the caller keeps
 * unsaved changes. Command-line overrides are laid over each loaded record before it is used.
 */
#include "config/host_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "config/config_lock.h"
#include "config/sync_key.h"

namespace velmora::config {
namespace {

// A template so that both FindFolder overloads share one search: a const list yields a const
// iterator, a mutable list a mutable one. Both sides are normalized for the comparison, while the
// stored key keeps its spelling.
template <class Folders>
auto FindMatching(Folders& folders, std::string_view key) {
  const std::string wanted = NormalizedSyncKey(key);
  return std::ranges::find_if(folders, [&](const FolderEntry& folder) {
    return NormalizedSyncKey(folder.sync_key) == wanted;
  });
}

}  // namespace

const FolderEntry* HostConfig::FindFolder(std::string_view key) const {
  auto it = FindMatching(folders, key);
  return it == folders.end() ? nullptr : &*it;
}

FolderEntry* HostConfig::FindFolder(std::string_view key) {
  auto it = FindMatching(folders, key);
  return it == folders.end() ? nullptr : &*it;
}

void HostConfig::AddOrUpdateFolder(FolderEntry entry) {
  // The search finishes reading `entry.sync_key` before either branch moves `entry` away.
  if (auto it = FindMatching(folders, entry.sync_key); it != folders.end()) {
    *it = std::move(entry);
  } else {
    folders.push_back(std::move(entry));
  }
}

bool HostConfig::RemoveFolder(std::string_view key) {
  auto it = FindMatching(folders, key);
  if (it == folders.end()) return false;
  folders.erase(it);
  return true;
}

std::vector<std::string> HostConfig::GetAllSyncKeys() const {
  std::vector<std::string> keys;
  for (const FolderEntry& folder : folders) {
    if (!folder.sync_key.empty()) keys.push_back(folder.sync_key);
  }
  return keys;
}

void ConfigOverrides::ApplyTo(HostConfig& config) const {
  if (listen_port) config.listen_port = *listen_port;
  if (server_url) config.server_url = *server_url;
}

// `known_file_` starts empty, so the first save or reload examines the file whatever record was
// passed in here.
SharedConfig::SharedConfig(HostConfig config, std::filesystem::path path, ConfigOverrides overrides)
    : config_(std::move(config)), path_(std::move(path)), overrides_(std::move(overrides)) {
  overrides_.ApplyTo(config_);
}

HostConfig SharedConfig::Snapshot() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::int64_t SharedConfig::MaxSessions() const {
  std::lock_guard lock(mutex_);
  return config_.max_sessions;
}

std::optional<FolderEntry> SharedConfig::FindFolder(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const FolderEntry* folder = config_.FindFolder(key);
  if (folder == nullptr) return std::nullopt;
  // Returns a copy, because a pointer into `config_` would outlive the lock.
  return *folder;
}

std::vector<std::string> SharedConfig::AllSyncKeys() const {
  std::lock_guard lock(mutex_);
  return config_.GetAllSyncKeys();
}

Result<void> SharedConfig::UpdateAndSave(const std::function<Result<void>(HostConfig&)>& change,
                                         bool keep_unsaved) {
  std::lock_guard lock(mutex_);
  auto file_lock = ConfigFileLock::Acquire(path_);
  if (!file_lock) return Fail(std::move(file_lock.error()));
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    if (auto adopted = AdoptFileIfChanged(); !adopted) return adopted;
    // A fresh draft each round keeps a failed `change` out of the record and stops a retry from
    // applying it twice.
    HostConfig draft = config_;
    if (auto changed = change(draft); !changed) return changed;
    // `known_file_` is set here, since each successful path through AdoptFileIfChanged leaves it
    // set. An empty inner value means that no file is expected at the path.
    auto saved = SaveHostConfigIfUnchanged(path_, draft, *known_file_);
    if (!saved) {
      // The file was not replaced, so it is still the one last read.
      if (keep_unsaved) config_ = std::move(draft);
      return Fail(std::move(saved.error()));
    }
    if (saved->replaced) {
      config_ = std::move(draft);
      // Remembering our own write keeps the next check from taking it for somebody else's.
      known_file_ = saved->written;
      return {};
    }
    // Somebody replaced the file since it was read; the next round takes it up.
  }
  return Fail("could not save host config: another program replaced it during each of {} tries",
              kSaveAttempts);
}

Result<std::optional<AdoptedChange>> SharedConfig::ReloadFromFile() {
  std::lock_guard lock(mutex_);
  auto file_lock = ConfigFileLock::Acquire(path_);
  if (!file_lock) return Fail(std::move(file_lock.error()));
  if (auto adopted = AdoptFileIfChanged(); !adopted) {
    const std::optional<FileIdentity> broken = IdentityOf(path_);
    // The same broken file is reported once. If the file has vanished by now there is no identity
    // to compare, so the error is returned.
    if (broken && broken == reported_broken_) return std::nullopt;
    reported_broken_ = broken;
    return Fail(std::move(adopted.error()));
  }
  if (!unreported_before_) return std::nullopt;
  // If UpdateAndSave took up B over record A and then saved C, this returns A as before and C as
  // after.
  AdoptedChange change{std::move(*unreported_before_), config_};
  unreported_before_.reset();
  return change;
}

Result<void> SharedConfig::AdoptFileIfChanged() {
  // Examined before reading, so that a write racing the read makes the next check read again.
  const std::optional<FileIdentity> now = IdentityOf(path_);
  if (known_file_ && *known_file_ == now) return {};
  if (!now) {
    // A file that disappeared gives no reason to drop the folders; the next save writes them.
    known_file_ = now;
    return {};
  }
  auto loaded = LoadHostConfig(path_);
  if (!loaded) return Fail(std::move(loaded.error()));
  overrides_.ApplyTo(loaded->config);
  // Set by the first unreported adoption only, so several in a row still report the oldest record.
  if (!unreported_before_) unreported_before_ = config_;
  config_ = std::move(loaded->config);
  // Reached only after a successful load, so a file that fails to load is tried again on the next
  // call.
  known_file_ = now;
  reported_broken_.reset();
  return {};
}

}  // namespace velmora::config

namespace velmora::config {
namespace {

Error BadMaxSessions(std::string_view given) {
  return Error(fmt::format("max_sessions takes a whole number of sessions from 1 to {}, not {}",
                           kMostMaxSessions, given));
}

}  // namespace

Result<std::int64_t> ParseMaxSessions(std::string_view text) {
  const std::string_view digits = TrimSpace(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars takes a minus sign, which no count of sessions has.
  if (digits.empty() || digits.front() == '-' || ec != std::errc() ||
      end != digits.data() + digits.size() || value < 1 || value > kMostMaxSessions) {
    return Fail(BadMaxSessions(Quote(text)));
  }
  return value;
}

Result<std::int64_t> CheckMaxSessions(std::int64_t value) {
  if (value < 1 || value > kMostMaxSessions) return Fail(BadMaxSessions(std::to_string(value)));
  return value;
}

}  // namespace velmora::config
