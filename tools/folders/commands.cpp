#include "commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "config/folder_form.h"
#include "config/folder_service.h"
#include "config/host_config.h"
#include "config/sync_key.h"
#include "folder_table.h"
#include "host_commands.h"
#include "password_input.h"
#include "versions_commands.h"

namespace velmora::folders {
namespace {

using config::FolderEntry;
using config::HostConfig;

// A refusal carries the whole text the user sees.
Error RefusalOf(const config::Refusal& refusal) {
  return Error(fmt::format("{}: {}", refusal.title, refusal.text));
}

// A yes-or-no question on the terminal; only "y" or "yes", in any case, is a yes.
Result<bool> Confirmed(const Console& console, std::string_view question) {
  auto answer = console.ask_line(question);
  if (!answer) return Fail(std::move(answer.error()));
  const std::string reply = ToUpperAscii(TrimSpace(*answer));
  return reply == "Y" || reply == "YES";
}

// The password from the named source, else asked for twice on the terminal.
Result<std::string> GivenPassword(const FoldersOptions& options, const Console& console) {
  if (options.password_file) return tools::ReadPasswordFile(*options.password_file);
  if (options.password_env) return tools::ReadPasswordEnv(*options.password_env);
  auto first = console.ask_secret("Password for the folder: ");
  if (!first) return first;
  auto second = console.ask_secret("The same password again: ");
  if (!second) return second;
  if (*first != *second) return Fail("The two passwords differ; nothing was changed.");
  return first;
}

// An empty password lets in anybody who has the key, and comes as easily from an empty file or
// variable as from a slip at the terminal: it is taken when --allow-empty-password asks for it
// or the user confirms it, and refused otherwise.
Result<std::string> NewPassword(const FoldersOptions& options, const Console& console) {
  auto password = GivenPassword(options, console);
  if (!password || !password->empty() || options.allow_empty_password) return password;
  auto keep = Confirmed(console,
                        "The password is empty: anybody who has the sync key can sync into this "
                        "folder. Keep it empty? [y/N] ");
  if (!keep) {
    return Fail(Error::Wrap(
        "The password is empty; nothing was changed (allow it with --allow-empty-password)",
        keep.error()));
  }
  if (!*keep) return Fail("The password is empty; nothing was changed.");
  return password;
}

// The configuration as the host keeps it, read and written under the file's lock, and changed
// only through the folder service. No host runs here: a running one takes each change up from
// the file and tells the coordination server itself.
struct Store {
  explicit Store(const FoldersOptions& options) : config(HostConfig{}, options.config_path) {}
  config::SharedConfig config;
  config::FolderService folders{config, nullptr};
};

// The outcome of a change, as the command reports it.
Result<FolderEntry> Changed(std::expected<FolderEntry, config::Refusal> changed) {
  if (!changed) return Fail(RefusalOf(changed.error()));
  return std::move(*changed);
}

Result<HostConfig> CurrentConfig(const FoldersOptions& options) {
  auto loaded = config::LoadHostConfig(options.config_path);
  if (!loaded) return Fail(std::move(loaded.error()));
  return std::move(loaded->config);
}

Result<void> ListFolders(const FoldersOptions& options, const Console& console) {
  auto settings = CurrentConfig(options);
  if (!settings) return Fail(std::move(settings.error()));
  if (settings->folders.empty()) {
    fmt::print(console.out, "No folders yet; add one with: velmora-folders add NAME TARGET\n");
    return {};
  }
  fmt::print(console.out, "{}", FolderTable(settings->folders));
  return {};
}

Result<void> AddFolder(const FoldersOptions& options, const Console& console) {
  auto password = NewPassword(options, console);
  if (!password) return Fail(std::move(password.error()));
  Store store(options);
  auto folder =
      Changed(store.folders.Add({.label = options.operands[0],
                                 .destination = options.operands[1],
                                 .sync_key = config::GenerateLongKey(),
                                 .password = std::move(*password),
                                 .keep_versions_days = options.keep_versions_days.value_or(0)}));
  if (!folder) return Fail(std::move(folder.error()));
  fmt::print(console.out,
             "Folder {} added.\n\nSync Key: {}\n\nGive this key and your password to the client "
             "computer. A running host registers the folder by itself.\n",
             Quote(folder->name), folder->sync_key);
  return {};
}

Result<void> EditFolder(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  auto settings = CurrentConfig(options);
  if (!settings) return Fail(std::move(settings.error()));
  const FolderEntry* current = settings->FindFolder(key);
  if (current == nullptr) return Fail(NoSuchKey(key));
  Store store(options);
  auto edited = Changed(store.folders.Edit(
      key, {options.name.value_or(current->name), options.target.value_or(current->target_folder),
            options.keep_versions_days}));
  if (!edited) return Fail(std::move(edited.error()));
  fmt::print(console.out, "Folder updated successfully!\n\nLabel: {}\nPath: {}\nVersions: {}\n",
             edited->name, edited->target_folder, KeptVersionsShown(edited->keep_versions_days));
  return {};
}

Result<void> ResetPassword(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  // Refused before the password is asked for, when the key is plainly wrong.
  if (auto settings = CurrentConfig(options); settings && !settings->FindFolder(key)) {
    return Fail(NoSuchKey(key));
  }
  auto password = NewPassword(options, console);
  if (!password) return Fail(std::move(password.error()));
  Store store(options);
  auto reset = Changed(store.folders.ResetPassword(key, std::move(*password)));
  if (!reset) return Fail(std::move(reset.error()));
  fmt::print(console.out,
             "Password for {} has been reset!\n\nEncrypted in {}. A running host updates the "
             "server by itself.\nClients syncing to this key will now use this new password.\n",
             Quote(reset->name), std::filesystem::path(options.config_path).filename().string());
  return {};
}

Result<void> ShowKey(const FoldersOptions& options, const Console& console) {
  auto settings = CurrentConfig(options);
  if (!settings) return Fail(std::move(settings.error()));
  const std::string& name = options.operands[0];
  std::vector<const FolderEntry*> named;
  for (const FolderEntry& folder : settings->folders) {
    if (folder.name == name) named.push_back(&folder);
  }
  if (named.empty()) return Fail("No folder is named {}.", Quote(name));
  // Names need not be unique (the window names a folder after its target's last element, so
  // two folders called Photos are natural), and a script that takes one of two keys would hand
  // the wrong folder to a client.
  if (named.size() > 1) {
    std::vector<std::string> which;
    for (const FolderEntry* folder : named) {
      which.push_back(
          fmt::format("{} (target {})", Quote(folder->sync_key), Quote(folder->target_folder)));
    }
    return Fail("{} folders are named {}, so the name does not tell which key to show: {}.",
                named.size(), Quote(name), fmt::join(which, ", "));
  }
  fmt::print(console.out, "{}\n", named.front()->sync_key);
  return {};
}

Result<void> RemoveFolder(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  auto settings = CurrentConfig(options);
  if (!settings) return Fail(std::move(settings.error()));
  const FolderEntry* folder = settings->FindFolder(key);
  if (folder == nullptr) return Fail(NoSuchKey(key));
  if (!options.yes) {
    auto yes = Confirmed(
        console,
        fmt::format(
            "Are you sure you want to remove {}?\n\nKey: {}\n\nClients with this key will no "
            "longer be able to sync to this host. [y/N] ",
            Quote(folder->name), folder->sync_key));
    if (!yes) return Fail(Error::Wrap("Not removed (confirm with --yes)", yes.error()));
    if (!*yes) return Fail("Not removed.");
  }
  Store store(options);
  auto removed = Changed(store.folders.Remove(key));
  if (!removed) return Fail(std::move(removed.error()));
  fmt::print(console.out,
             "Folder {} removed; its files stay where they are. A running host unregisters it "
             "by itself.\n",
             Quote(removed->name));
  return {};
}

// A host-wide setting: it goes through the same locked save as the folders, and a running host
// takes it up from the file for its next connection.
Result<void> MaxSessions(const FoldersOptions& options, const Console& console) {
  if (!options.max_sessions) {
    auto settings = CurrentConfig(options);
    if (!settings) return Fail(std::move(settings.error()));
    fmt::print(console.out, "{}\n", settings->max_sessions);
    return {};
  }
  config::SharedConfig store(HostConfig{}, options.config_path);
  if (auto saved = store.UpdateAndSave(
          [&](HostConfig& record) -> Result<void> {
            record.max_sessions = *options.max_sessions;
            return {};
          },
          false);
      !saved) {
    return Fail(std::move(saved.error()));
  }
  fmt::print(console.out,
             "Up to {} session(s) may now run at once, each on its own folder. A running host "
             "takes this up for its next connection.\n",
             *options.max_sessions);
  return {};
}

Result<void> Dispatch(const FoldersOptions& options, const Console& console) {
  switch (options.subcommand) {
    case Subcommand::list:
      return ListFolders(options, console);
    case Subcommand::add:
      return AddFolder(options, console);
    case Subcommand::edit:
      return EditFolder(options, console);
    case Subcommand::reset_password:
      return ResetPassword(options, console);
    case Subcommand::show_key:
      return ShowKey(options, console);
    case Subcommand::remove:
      return RemoveFolder(options, console);
    case Subcommand::versions:
      return ListKeptVersions(options, console);
    case Subcommand::restore:
      return RestoreKeptVersions(options, console);
    case Subcommand::status:
      return ShowHostStatus(options, console);
    case Subcommand::history:
      return ShowHistory(options, console);
    case Subcommand::max_sessions:
      return MaxSessions(options, console);
  }
  return Fail("unknown command");
}

}  // namespace

Error NoSuchKey(std::string_view key) {
  return Error(fmt::format("No folder has the sync key {}.", Quote(key)));
}

int RunCommand(const FoldersOptions& options, const Console& console) {
  if (auto done = Dispatch(options, console); !done) {
    fmt::print(console.err, "velmora-folders: {}\n", done.error());
    return kExitRefused;
  }
  return kExitDone;
}

}  // namespace velmora::folders
