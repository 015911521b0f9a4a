#include "config/host_config.h"

#include <algorithm>

#include "base/strings.h"

namespace velmora::config {
namespace {

// Sync keys are compared without surrounding white space and without regard to case, since
// users paste them from mail and chat.
std::string normalizedKey(std::string_view key) {
  return toUpperAscii(trimSpace(key));
}

template <class Folders>
auto findMatching(Folders& folders, std::string_view key) {
  const std::string wanted = normalizedKey(key);
  return std::ranges::find_if(
      folders, [&](const FolderEntry& folder) { return normalizedKey(folder.sync_key) == wanted; });
}

}  // namespace

const FolderEntry* HostConfig::FindFolder(std::string_view key) const {
  auto it = findMatching(folders, key);
  return it == folders.end() ? nullptr : &*it;
}

FolderEntry* HostConfig::FindFolder(std::string_view key) {
  auto it = findMatching(folders, key);
  return it == folders.end() ? nullptr : &*it;
}

void HostConfig::AddOrUpdateFolder(FolderEntry entry) {
  if (auto it = findMatching(folders, entry.sync_key); it != folders.end()) {
    *it = std::move(entry);
  } else {
    folders.push_back(std::move(entry));
  }
}

bool HostConfig::RemoveFolder(std::string_view key) {
  auto it = findMatching(folders, key);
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

SharedConfig::SharedConfig(HostConfig config, std::filesystem::path path)
    : config_(std::move(config)), path_(std::move(path)) {}

HostConfig SharedConfig::snapshot() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::optional<FolderEntry> SharedConfig::findFolder(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const FolderEntry* folder = config_.FindFolder(key);
  if (folder == nullptr) return std::nullopt;
  return *folder;
}

std::vector<std::string> SharedConfig::allSyncKeys() const {
  std::lock_guard lock(mutex_);
  return config_.GetAllSyncKeys();
}

void SharedConfig::update(const std::function<void(HostConfig&)>& change) {
  std::lock_guard lock(mutex_);
  change(config_);
}

Result<void> SharedConfig::save() {
  std::lock_guard lock(mutex_);
  return SaveHostConfig(path_, config_);
}

}  // namespace velmora::config
