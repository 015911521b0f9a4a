// The three folder dialogs: add a folder with a new sync key, edit a folder's label and
// destination, set a folder's new password. They collect the input and hand it to a commit
// function (the host's folder service, through the manager window), which checks and saves it:
// a refusal is shown in an error box and the dialog stays open with its input, so the user can
// put it right and try again. The window registers, refreshes and confirms.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/folder_form.h"
#include "config/host_config.h"
#include "gui/message_boxes.h"

namespace velmora::gui {

// Makes the change a dialog collected; the folder as saved, or why nothing was changed.
template <class Form>
using Commit = std::function<std::expected<config::FolderEntry, config::Refusal>(const Form&)>;

// The folder committed, or nullopt when the dialog was cancelled or closed. The key in the form
// was generated when the dialog opened; the password is as typed.
std::optional<config::FolderEntry> PromptAddFolderGUI(
    const Commit<config::AddFolderForm>& commit,
    const FolderPicker& pick_folder = BrowseFolderDialog);

std::optional<config::FolderEntry> PromptEditFolderGUI(
    std::string_view name, std::string_view target_folder, std::string_view sync_key,
    const Commit<config::EditFolderForm>& commit,
    const FolderPicker& pick_folder = BrowseFolderDialog);

// The form is the new password exactly as typed (it may be empty).
std::optional<config::FolderEntry> PromptHostResetPasswordGUI(std::string_view sync_key,
                                                              const Commit<std::string>& commit);

}  // namespace velmora::gui
