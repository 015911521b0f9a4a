// The three folder dialogs: add a folder with a new sync key, edit a folder's label and
// destination, set a folder's new password. They only collect and check input; the manager
// window saves, registers and refreshes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/host_config.h"
#include "gui/message_boxes.h"

namespace velmora::gui {

// The new folder, or nullopt when the dialog was cancelled or closed. Its key was generated
// when the dialog opened; its password is as typed and not yet protected.
std::optional<config::FolderEntry> PromptAddFolderGUI(
    const FolderPicker& pick_folder = BrowseFolderDialog);

struct EditedFolder {
  std::string name;
  std::string target_folder;
};

std::optional<EditedFolder> PromptEditFolderGUI(
    std::string_view name, std::string_view target_folder, std::string_view sync_key,
    const FolderPicker& pick_folder = BrowseFolderDialog);

// The new password exactly as typed (it may be empty), or nullopt when cancelled.
std::optional<std::string> PromptHostResetPasswordGUI(std::string_view sync_key);

}  // namespace velmora::gui
