#include "commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/directories.h"
#include "base/strings.h"
#include "config/folder_form.h"
#include "config/host_config.h"
#include "config/sync_key.h"
#include "password_input.h"
#include "versions_commands.h"

namespace velmora::folders {
namespace {

using config::FolderEntry;
using config::HostConfig;

// A refusal carries the whole text the user sees.
Error RefusalOf(const config::FormRefusal& refusal) {
  return Error(fmt::format("{}: {}", refusal.title, refusal.text));
}

// The password from the named source, else asked for twice on the terminal.
Result<std::string> NewPassword(const FoldersOptions& options, const Console& console) {
  if (!options.password_file.empty()) return tools::ReadPasswordFile(options.password_file);
  if (!options.password_env.empty()) return tools::ReadPasswordEnv(options.password_env);
  auto first = console.ask_secret("Password for the folder: ");
  if (!first) return first;
  auto second = console.ask_secret("The same password again: ");
  if (!second) return second;
  if (*first != *second) return Fail("The two passwords differ; nothing was changed.");
  return first;
}

// The configuration as the host keeps it, read and written under the file's lock.
config::SharedConfig OpenConfig(const FoldersOptions& options) {
  return config::SharedConfig(HostConfig{}, options.config_path);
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
  std::size_t name_width = 4;
  std::size_t key_width = 8;
  std::size_t target_width = 13;
  for (const FolderEntry& folder : settings->folders) {
    name_width = std::max(name_width, folder.name.size());
    key_width = std::max(key_width, folder.sync_key.size());
    target_width = std::max(target_width, folder.target_folder.size());
  }
  const auto row = [&](std::string_view name, std::string_view key, std::string_view target,
                       std::string_view last_sync) {
    fmt::print(console.out, "{:<{}}  {:<{}}  {:<{}}  {}\n", name, name_width, key, key_width,
               target, target_width, last_sync);
  };
  row("Name", "Sync Key", "Target Folder", "Last Sync");
  for (const FolderEntry& folder : settings->folders) {
    row(folder.name, folder.sync_key, folder.target_folder, folder.last_sync);
  }
  return {};
}

Result<void> AddFolder(const FoldersOptions& options, const Console& console) {
  auto password = NewPassword(options, console);
  if (!password) return Fail(std::move(password.error()));
  const auto folder = config::NewFolderFromForm({.label = options.operands[0],
                                                 .destination = options.operands[1],
                                                 .sync_key = config::GenerateLongKey(),
                                                 .password = std::move(*password)},
                                                std::chrono::system_clock::now());
  if (!folder) return Fail(RefusalOf(folder.error()));
  if (auto made = CreateDirectories(folder->target_folder); !made) {
    return FailWrap(std::move(made.error()), "Could not create the target folder");
  }
  auto store = OpenConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        c.AddOrUpdateFolder(*folder);
        return {};
      });
      !saved) {
    return saved;
  }
  fmt::print(console.out,
             "Folder {} added.\n\nSync Key: {}\n\nGive this key and your password to the client "
             "computer. A running host registers the folder by itself.\n",
             Quote(folder->name), folder->sync_key);
  return {};
}

Result<void> EditFolder(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  std::optional<config::EditFolderForm> edited;
  auto store = OpenConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        FolderEntry* folder = c.FindFolder(key);
        if (folder == nullptr) return Fail(NoSuchKey(key));
        auto checked = config::CheckEditForm(
            {options.name.value_or(folder->name), options.target.value_or(folder->target_folder)});
        if (!checked) return Fail(RefusalOf(checked.error()));
        folder->name = checked->label;
        folder->target_folder = checked->destination;
        edited = std::move(*checked);
        return {};
      });
      !saved) {
    return saved;
  }
  if (auto made = CreateDirectories(edited->destination); !made) {
    fmt::print(console.err, "Could not create the target folder: {}\n", made.error());
  }
  fmt::print(console.out, "Folder updated successfully!\n\nLabel: {}\nPath: {}\n", edited->label,
             edited->destination);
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
  std::string name;
  auto store = OpenConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        FolderEntry* folder = c.FindFolder(key);
        if (folder == nullptr) return Fail(NoSuchKey(key));
        folder->password = *password;
        name = folder->name;
        return {};
      });
      !saved) {
    return saved;
  }
  fmt::print(console.out,
             "Password for {} has been reset!\n\nEncrypted in {}. A running host updates the "
             "server by itself.\nClients syncing to this key will now use this new password.\n",
             Quote(name), std::filesystem::path(options.config_path).filename().string());
  return {};
}

Result<void> ShowKey(const FoldersOptions& options, const Console& console) {
  auto settings = CurrentConfig(options);
  if (!settings) return Fail(std::move(settings.error()));
  bool found = false;
  for (const FolderEntry& folder : settings->folders) {
    if (folder.name != options.operands[0]) continue;
    fmt::print(console.out, "{}\n", folder.sync_key);
    found = true;
  }
  if (!found) return Fail("No folder is named {}.", Quote(options.operands[0]));
  return {};
}

Result<void> RemoveFolder(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  auto settings = CurrentConfig(options);
  if (!settings) return Fail(std::move(settings.error()));
  const FolderEntry* folder = settings->FindFolder(key);
  if (folder == nullptr) return Fail(NoSuchKey(key));
  if (!options.yes) {
    auto answer = console.ask_line(fmt::format(
        "Are you sure you want to remove {}?\n\nKey: {}\n\nClients with this key will no "
        "longer be able to sync to this host. [y/N] ",
        Quote(folder->name), folder->sync_key));
    if (!answer) return Fail(Error::Wrap("Not removed (confirm with --yes)", answer.error()));
    const std::string reply = ToUpperAscii(TrimSpace(*answer));
    if (reply != "Y" && reply != "YES") return Fail("Not removed.");
  }
  const std::string name = folder->name;
  auto store = OpenConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        if (!c.RemoveFolder(key)) return Fail(NoSuchKey(key));
        return {};
      });
      !saved) {
    return saved;
  }
  fmt::print(console.out,
             "Folder {} removed; its files stay where they are. A running host unregisters it "
             "by itself.\n",
             Quote(name));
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
