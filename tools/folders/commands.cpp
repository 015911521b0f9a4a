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

namespace velmora::folders {
namespace {

using config::FolderEntry;
using config::HostConfig;

// A refusal carries the whole text the user sees.
Error refusalOf(const config::FormRefusal& refusal) {
  return Error(fmt::format("{}: {}", refusal.title, refusal.text));
}

Error noSuchKey(std::string_view key) {
  return Error(fmt::format("No folder has the sync key {}.", quote(key)));
}

// The password from the named source, else asked for twice on the terminal.
Result<std::string> newPassword(const FoldersOptions& options, const Console& console) {
  if (!options.password_file.empty()) return tools::ReadPasswordFile(options.password_file);
  if (!options.password_env.empty()) return tools::ReadPasswordEnv(options.password_env);
  auto first = console.ask_secret("Password for the folder: ");
  if (!first) return first;
  auto second = console.ask_secret("The same password again: ");
  if (!second) return second;
  if (*first != *second) return fail("The two passwords differ; nothing was changed.");
  return first;
}

// The configuration as the host keeps it, read and written under the file's lock.
config::SharedConfig openConfig(const FoldersOptions& options) {
  return config::SharedConfig(HostConfig{}, options.config_path);
}

Result<HostConfig> currentConfig(const FoldersOptions& options) {
  auto loaded = config::LoadHostConfig(options.config_path);
  if (!loaded) return fail(std::move(loaded.error()));
  return std::move(loaded->config);
}

Result<void> listFolders(const FoldersOptions& options, const Console& console) {
  auto settings = currentConfig(options);
  if (!settings) return fail(std::move(settings.error()));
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

Result<void> addFolder(const FoldersOptions& options, const Console& console) {
  auto password = newPassword(options, console);
  if (!password) return fail(std::move(password.error()));
  const auto folder = config::NewFolderFromForm({.label = options.operands[0],
                                                 .destination = options.operands[1],
                                                 .sync_key = config::GenerateLongKey(),
                                                 .password = std::move(*password)},
                                                std::chrono::system_clock::now());
  if (!folder) return fail(refusalOf(folder.error()));
  if (auto made = CreateDirectories(folder->target_folder); !made) {
    return failWrap(std::move(made.error()), "Could not create the target folder");
  }
  auto store = openConfig(options);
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
             quote(folder->name), folder->sync_key);
  return {};
}

Result<void> editFolder(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  std::optional<config::EditFolderForm> edited;
  auto store = openConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        FolderEntry* folder = c.FindFolder(key);
        if (folder == nullptr) return fail(noSuchKey(key));
        auto checked = config::CheckEditForm(
            {options.name.value_or(folder->name), options.target.value_or(folder->target_folder)});
        if (!checked) return fail(refusalOf(checked.error()));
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

Result<void> resetPassword(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  // Refused before the password is asked for, when the key is plainly wrong.
  if (auto settings = currentConfig(options); settings && !settings->FindFolder(key)) {
    return fail(noSuchKey(key));
  }
  auto password = newPassword(options, console);
  if (!password) return fail(std::move(password.error()));
  std::string name;
  auto store = openConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        FolderEntry* folder = c.FindFolder(key);
        if (folder == nullptr) return fail(noSuchKey(key));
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
             quote(name), std::filesystem::path(options.config_path).filename().string());
  return {};
}

Result<void> showKey(const FoldersOptions& options, const Console& console) {
  auto settings = currentConfig(options);
  if (!settings) return fail(std::move(settings.error()));
  bool found = false;
  for (const FolderEntry& folder : settings->folders) {
    if (folder.name != options.operands[0]) continue;
    fmt::print(console.out, "{}\n", folder.sync_key);
    found = true;
  }
  if (!found) return fail("No folder is named {}.", quote(options.operands[0]));
  return {};
}

Result<void> removeFolder(const FoldersOptions& options, const Console& console) {
  const std::string& key = options.operands[0];
  auto settings = currentConfig(options);
  if (!settings) return fail(std::move(settings.error()));
  const FolderEntry* folder = settings->FindFolder(key);
  if (folder == nullptr) return fail(noSuchKey(key));
  if (!options.yes) {
    auto answer = console.ask_line(fmt::format(
        "Are you sure you want to remove {}?\n\nKey: {}\n\nClients with this key will no "
        "longer be able to sync to this host. [y/N] ",
        quote(folder->name), folder->sync_key));
    if (!answer) return fail(Error::wrap("Not removed (confirm with --yes)", answer.error()));
    const std::string reply = toUpperAscii(trimSpace(*answer));
    if (reply != "Y" && reply != "YES") return fail("Not removed.");
  }
  const std::string name = folder->name;
  auto store = openConfig(options);
  if (auto saved = store.UpdateAndSave([&](HostConfig& c) -> Result<void> {
        if (!c.RemoveFolder(key)) return fail(noSuchKey(key));
        return {};
      });
      !saved) {
    return saved;
  }
  fmt::print(console.out,
             "Folder {} removed; its files stay where they are. A running host unregisters it "
             "by itself.\n",
             quote(name));
  return {};
}

Result<void> dispatch(const FoldersOptions& options, const Console& console) {
  switch (options.subcommand) {
    case Subcommand::list:
      return listFolders(options, console);
    case Subcommand::add:
      return addFolder(options, console);
    case Subcommand::edit:
      return editFolder(options, console);
    case Subcommand::reset_password:
      return resetPassword(options, console);
    case Subcommand::show_key:
      return showKey(options, console);
    case Subcommand::remove:
      return removeFolder(options, console);
  }
  return fail("unknown command");
}

}  // namespace

int RunCommand(const FoldersOptions& options, const Console& console) {
  if (auto done = dispatch(options, console); !done) {
    fmt::print(console.err, "velmora-folders: {}\n", done.error());
    return kExitRefused;
  }
  return kExitDone;
}

}  // namespace velmora::folders
