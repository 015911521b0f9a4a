// The one way a sync folder changes, for every front end: the manager window, velmora-folders,
// and an edit of the configuration file by hand.
//
// Each change is checked (the form rules of folder_form.h, and the destination rules of
// destination.h), saved through SharedConfig's locked save, and only then handed to the
// coordination server's side. A change that was not saved is reported and goes nowhere: nothing
// is announced, nothing registered. Since the running record changes with the save, a removal or
// a new password takes effect for the sessions at once; the server calls follow on the host's
// worker and never hold a change up.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/folder_form.h"
#include "config/host_config.h"

namespace velmora::config {

// What the coordination server is told after a change, in this order: the removed folders
// unregistered, the changed ones registered, then every folder registered again (the
// re-registration that also makes destinations, destination.h).
struct ServerCalls {
  std::string unregister_url{};  // the server the removed folders were registered with
  std::vector<std::string> unregister_keys{};
  std::vector<FolderEntry> register_folders{};
  bool register_all = false;
  bool empty() const { return unregister_keys.empty() && register_folders.empty() && !register_all; }
  bool operator==(const ServerCalls&) const = default;
};

// Who makes the server calls: the running host's worker.
class ServerCallQueue {
 public:
  virtual ~ServerCallQueue() = default;
  // Queues the calls and returns at once. `done`, if set, runs on the worker once they are
  // over (whatever the server answered); it is dropped when the host stops first.
  virtual void Queue(ServerCalls calls, std::function<void()> done) = 0;
};

// The folders to tell the server about when the record went from `before` to `after` by some
// other way than this service (an edit of the file). Folders are matched by key, and those
// without a key left out. A folder is registered again when its name or password changed, or the
// server URL did; the listen port and relay address are what the running host serves until it
// restarts, so their values in the file change nothing here. A new key counts as a removal and
// an addition. Every folder is registered again afterwards, unless nothing changed.
ServerCalls CallsForChange(const HostConfig& before, const HostConfig& after);

class FolderService {
 public:
  using Done = std::function<void()>;

  // `server` is the host's worker; null where no host runs (velmora-folders), whose changes a
  // running host takes up from the file.
  FolderService(SharedConfig& config, ServerCallQueue* server);

  // Every change returns the folder as saved, or why nothing was changed. Refusals: the form's
  // (folder_form.h), the destination's (destination.h), "No folder has the sync key {key}.",
  // and a save that failed: "Configuration Not Saved" with the file's path and the cause.
  // `done` runs once the server calls for the change are over (at once without a worker); it
  // never runs for a refused change.

  // A new folder, keeping versions for the form's days. Its destination is made now when
  // registration would make it.
  std::expected<FolderEntry, Refusal> Add(const AddFolderForm& form, Done done = {});
  // A new label and destination, and new days to keep versions when the form gives them. A
  // destination that changed is checked like a new one, and is made; an unchanged one that
  // cannot be made is left to the session to report.
  std::expected<FolderEntry, Refusal> Edit(std::string_view sync_key, const EditFolderForm& form,
                                           Done done = {});
  // A new password, exactly as given; an empty one is stored empty.
  std::expected<FolderEntry, Refusal> ResetPassword(std::string_view sync_key,
                                                    std::string password, Done done = {});
  // The folder goes; its destination and files stay.
  std::expected<FolderEntry, Refusal> Remove(std::string_view sync_key, Done done = {});

  // Takes up a file that somebody else wrote (SharedConfig::ReloadFromFile) and queues the
  // server calls for what changed. Returns the load error of a file that does not load, once
  // per change of the file.
  Result<void> TakeUpFileChange();

  // The record as it is now, for showing it.
  HostConfig Snapshot() const;
  const SharedConfig& Config() const { return config_; }

 private:
  // Saves `change`; a Refusal the change gives, or the save's failure, comes back as the error.
  std::expected<HostConfig, Refusal> Save(
      const std::function<std::expected<void, Refusal>(HostConfig&)>& change);
  void Send(ServerCalls calls, Done done);

  SharedConfig& config_;
  ServerCallQueue* server_;
};

}  // namespace velmora::config
