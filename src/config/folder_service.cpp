/*
 * Changes sync folders in a fixed order: check the form and destination, alter a draft of the
 * record inside Save, and hand the server calls to Send once the save has succeeded. Add, Edit,
 * ResetPassword and Remove follow this path, each copying the folder it worked on out of the
 * draft. TakeUpFileChange starts from a file that has already changed, so it compares two records
 * through CallsForChange instead.
 */
#include "config/folder_service.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "config/destination.h"

namespace velmora::config {
namespace {

Refusal NoSuchKey(std::string_view key) {
  return Refusal{"Folder Not Found", fmt::format("No folder has the sync key {}.", Quote(key))};
}

Refusal NotCreated(std::string_view path, const Error& cause) {
  return Refusal{"Invalid Folder", fmt::format("The destination folder {} could not be created: {}.",
                                               Quote(path), cause)};
}

// What a registration tells the server about one folder.
bool SameRegistration(const FolderEntry& a, const FolderEntry& b) {
  // Fields left out of this comparison, such as the destination or the days, can change in the
  // file without leading to a new registration.
  return a.name == b.name && a.password == b.password;
}

// The calls after the user changed one folder: it is registered, then every folder again.
ServerCalls RegisterChanged(const FolderEntry& folder) {
  return ServerCalls{.register_folders = {folder}, .register_all = true};
}

}  // namespace

ServerCalls CallsForChange(const HostConfig& before, const HostConfig& after) {
  ServerCalls calls;
  // The old URL, since that is where the removed folders were registered.
  calls.unregister_url = before.server_url;
  const bool same_server = before.server_url == after.server_url;
  for (const FolderEntry& folder : after.folders) {
    if (folder.sync_key.empty()) continue;
    const FolderEntry* old = before.FindFolder(folder.sync_key);
    // The null test comes first because SameRegistration dereferences `old`. With another server
    // URL each folder with a key is registered, even if it did not change itself.
    if (old == nullptr || !same_server || !SameRegistration(*old, folder)) {
      calls.register_folders.push_back(folder);
    }
  }
  // The second pass looks the other way, for keys that are gone. When VMK-B becomes VMK-B2, the
  // first pass registers VMK-B2 and this one unregisters VMK-B.
  for (const FolderEntry& folder : before.folders) {
    if (!folder.sync_key.empty() && after.FindFolder(folder.sync_key) == nullptr) {
      calls.unregister_keys.push_back(folder.sync_key);
    }
  }
  calls.register_all = !calls.register_folders.empty() || !calls.unregister_keys.empty();
  return calls;
}

// Keeps a reference and a plain pointer, so the record and the queue must outlive the service.
FolderService::FolderService(SharedConfig& config, ServerCallQueue* server)
    : config_(config), server_(server) {}

HostConfig FolderService::Snapshot() const {
  return config_.Snapshot();
}

// Returns the record as it was before the change. The inner callback can fail only with an Error,
// so a Refusal travels out through `refused`, and the "refused" text merely stops the save.
std::expected<HostConfig, Refusal> FolderService::Save(
    const std::function<std::expected<void, Refusal>(HostConfig&)>& change) {
  std::optional<Refusal> refused;
  HostConfig before;
  auto saved = config_.UpdateAndSave(
      [&](HostConfig& draft) -> Result<void> {
        // Copied before `change` runs, because that edits the draft in place.
        before = draft;
        if (auto changed = change(draft); !changed) {
          refused = std::move(changed.error());
          return Fail("refused");
        }
        return {};
      },
      /*keep_unsaved=*/false);
  // Must be looked at before `saved`: a refusal also makes the save fail, and would otherwise be
  // reported as a file problem.
  if (refused) return std::unexpected(std::move(*refused));
  if (!saved) {
    return std::unexpected(Refusal{
        "Configuration Not Saved",
        fmt::format("The change was not saved to {}: {}\n\nNothing was changed.",
                    config_.Path().string(), saved.error())});
  }
  return before;
}

void FolderService::Send(ServerCalls calls, Done done) {
  // `done` is either handed to the queue or run here, on the caller's thread, when there is no
  // worker or nothing to call.
  if (server_ != nullptr && !calls.empty()) {
    server_->Queue(std::move(calls), std::move(done));
  } else if (done) {
    done();
  }
}

std::expected<FolderEntry, Refusal> FolderService::Add(const AddFolderForm& form, Done done) {
  auto folder = NewFolderFromForm(form, std::chrono::system_clock::now());
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto unusable = CheckNewDestination(folder->target_folder)) {
    return std::unexpected(std::move(*unusable));
  }
  // The destination is made inside the save because the rule depends on auto_create_folder, which
  // is read from the draft being saved.
  auto saved = Save([&](HostConfig& draft) -> std::expected<void, Refusal> {
    // A new folder is registered at once, so its destination follows the registration's rule.
    auto made = PrepareDestination(folder->target_folder, DestinationMoment::registration,
                                   draft.auto_create_folder);
    if (!made) return std::unexpected(NotCreated(folder->target_folder, made.error()));
    draft.AddOrUpdateFolder(*folder);
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Copies the folder into the calls, so it has to come before the move in the return.
  Send(RegisterChanged(*folder), std::move(done));
  return std::move(*folder);
}

std::expected<FolderEntry, Refusal> FolderService::Edit(std::string_view sync_key,
                                                        const EditFolderForm& form, Done done) {
  auto checked = CheckEditForm(form);
  if (!checked) return std::unexpected(std::move(checked.error()));
  FolderEntry edited;
  auto saved = Save([&](HostConfig& draft) -> std::expected<void, Refusal> {
    // Points into the draft, so it is used only within this callback.
    FolderEntry* folder = draft.FindFolder(sync_key);
    if (folder == nullptr) return std::unexpected(NoSuchKey(sync_key));
    // Compares the text alone: "/srv/a" changed to "/srv/a/" counts as moved and is checked like a
    // new destination.
    const bool moved = folder->target_folder != checked->destination;
    if (moved) {
      if (auto unusable = CheckNewDestination(checked->destination)) {
        return std::unexpected(std::move(*unusable));
      }
    }
    auto made = PrepareDestination(checked->destination, DestinationMoment::edit);
    // A destination kept as it was stays the user's to fix; a session reports it.
    if (!made && moved) return std::unexpected(NotCreated(checked->destination, made.error()));
    folder->name = checked->label;
    folder->target_folder = checked->destination;
    if (checked->keep_versions_days) folder->keep_versions_days = *checked->keep_versions_days;
    // Copied after the last assignment, so the caller and the server get the values that were
    // saved.
    edited = *folder;
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  Send(RegisterChanged(edited), std::move(done));
  return edited;
}

std::expected<FolderEntry, Refusal> FolderService::ResetPassword(std::string_view sync_key,
                                                                 std::string password, Done done) {
  FolderEntry reset;
  auto saved = Save([&](HostConfig& draft) -> std::expected<void, Refusal> {
    FolderEntry* folder = draft.FindFolder(sync_key);
    if (folder == nullptr) return std::unexpected(NoSuchKey(sync_key));
    // Moves the caller's password out, so this callback relies on being run no more than once.
    folder->password = std::move(password);
    folder->password_chosen = true;
    reset = *folder;
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  Send(RegisterChanged(reset), std::move(done));
  return reset;
}

std::expected<FolderEntry, Refusal> FolderService::Remove(std::string_view sync_key, Done done) {
  FolderEntry removed;
  auto saved = Save([&](HostConfig& draft) -> std::expected<void, Refusal> {
    const FolderEntry* folder = draft.FindFolder(sync_key);
    if (folder == nullptr) return std::unexpected(NoSuchKey(sync_key));
    // Copied before the removal, after which `folder` must not be used.
    removed = *folder;
    draft.RemoveFolder(sync_key);
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  ServerCalls calls{.unregister_url = saved->server_url, .register_all = true};
  // A folder without a key has nothing to unregister, but the remaining folders are still
  // registered again.
  if (!removed.sync_key.empty()) calls.unregister_keys.push_back(removed.sync_key);
  Send(std::move(calls), std::move(done));
  return removed;
}

Result<void> FolderService::TakeUpFileChange() {
  auto adopted = config_.ReloadFromFile();
  if (!adopted) return Fail(std::move(adopted.error()));
  // Three outcomes: an error, success with no value when there is nothing to take up, and success
  // with the records before and after.
  if (!adopted->has_value()) return {};
  const AdoptedChange& change = **adopted;
  // When the differences concern nothing the server is told, the calls are empty and Send queues
  // nothing.
  Send(CallsForChange(change.before, change.after), {});
  return {};
}

}  // namespace velmora::config
