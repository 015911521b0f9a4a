// Keeping the coordination server in step with folders changed outside the host: in the
// configuration file, by hand or with velmora-folders.
//
// The server calls are those the manager window makes for the same change: an added, edited or
// re-keyed folder is registered and then all folders are registered again (which also creates
// their destinations as at start); a removed folder is unregistered first.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_config.h"
#include "cvserver/client.h"

namespace velmora::host {

struct FolderChanges {
  std::vector<config::FolderEntry> to_register;  // in the new list's order
  std::vector<std::string> to_unregister;        // keys, in the old list's order
  bool empty() const { return to_register.empty() && to_unregister.empty(); }
};

// Folders are matched by key. A folder counts as changed when anything the server is told
// about it differs: its name or password, or the server URL, listen port or relay address of
// the whole configuration. A new key is a removal of the old folder and an addition of the new.
// Folders without a key are left out on both sides.
FolderChanges CompareFolders(const config::HostConfig& before, const config::HostConfig& after);

// Unregisters the removed folders (at the old server), registers the changed ones, then calls
// `re_register` once. Server failures are ignored, as for the window's commands.
void ApplyFolderChanges(const FolderChanges& changes, const config::HostConfig& before,
                        const config::HostConfig& after, std::string_view lan_address,
                        cvserver::Client& client, const std::function<void()>& re_register);

// What the host does when its configuration file may have changed: takes the file's content up
// into `config` and makes the server calls for it. A file that does not load is reported on
// `report` (once per change) and otherwise ignored.
void ReactToConfigFileChange(config::SharedConfig& config, std::string_view lan_address,
                             cvserver::Client& client, const std::function<void()>& re_register,
                             std::FILE* report);

}  // namespace velmora::host
