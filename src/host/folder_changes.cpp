/*
 * Turns a changed configuration file into coordination server calls. ReactToConfigFileChange
 * reloads the file, CompareFolders reduces the old and new configurations to two lists, and
 * ApplyFolderChanges sends them, removals first. Server results are dropped, so one failed call
 * does not hold up the next.
 */
#include "host/folder_changes.h"

#include <fmt/format.h>

#include "base/console.h"

namespace velmora::host {
namespace {

bool SameServerSettings(const config::HostConfig& a, const config::HostConfig& b) {
  return a.server_url == b.server_url && a.listen_port == b.listen_port &&
         a.relay_address == b.relay_address;
}

bool SameRegistration(const config::FolderEntry& a, const config::FolderEntry& b) {
  return a.name == b.name && a.password == b.password;
}

}  // namespace

FolderChanges CompareFolders(const config::HostConfig& before, const config::HostConfig& after) {
  FolderChanges changes;
  const bool server_same = SameServerSettings(before, after);
  for (const config::FolderEntry& folder : after.folders) {
    if (folder.sync_key.empty()) continue;
    const config::FolderEntry* old = before.FindFolder(folder.sync_key);
    // The null test must come first, as SameRegistration reads through `old`. When a server
    // setting differs, every folder with a key is listed, even if its own entry is unchanged.
    if (old == nullptr || !server_same || !SameRegistration(*old, folder)) {
      changes.to_register.push_back(folder);
    }
  }
  // The other half of a re-keyed folder: with VMK-B changed to VMK-B2, the loop above lists VMK-B2
  // as new and this one finds VMK-B gone.
  for (const config::FolderEntry& folder : before.folders) {
    if (!folder.sync_key.empty() && after.FindFolder(folder.sync_key) == nullptr) {
      changes.to_unregister.push_back(folder.sync_key);
    }
  }
  return changes;
}

void ApplyFolderChanges(const FolderChanges& changes, const config::HostConfig& before,
                        const config::HostConfig& after, std::string_view lan_address,
                        cvserver::Client& client, const std::function<void()>& re_register) {
  // This also skips `re_register`, so an edit the server need not know about causes no traffic at
  // all.
  if (changes.empty()) return;
  for (const std::string& key : changes.to_unregister) {
    (void)client.UnregisterHost(before.server_url, key);
  }
  for (const config::FolderEntry& folder : changes.to_register) {
    (void)client.RegisterHost(after.server_url, folder.sync_key, folder.password, lan_address,
                              after.listen_port, folder.name, after.relay_address);
  }
  re_register();
}

void ReactToConfigFileChange(config::SharedConfig& config, std::string_view lan_address,
                             cvserver::Client& client, const std::function<void()>& re_register,
                             std::FILE* report) {
  auto adopted = config.ReloadFromFile();
  if (!adopted) {
    WriteOut(report,
             fmt::format("Ignoring the changed {}: {}\n", config.Path().string(), adopted.error()));
    return;
  }
  // The reload succeeded but brought no change to act on.
  if (!adopted->has_value()) return;
  // Refers into `adopted`, which must therefore live until the calls below are done.
  const config::AdoptedChange& change = **adopted;
  ApplyFolderChanges(CompareFolders(change.before, change.after), change.before, change.after,
                     lan_address, client, re_register);
}

}  // namespace velmora::host
