// Message boxes, the clipboard and the folder picker.
//
// The boxes may be shown from any thread. A box has no owner and blocks only its caller: on the
// GUI thread it runs a loop of its own in which every window stays usable; from another thread
// the box is shown by the GUI thread while the caller waits. Without an application object
// (headless) the title and text go to standard error instead.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

class QWidget;

namespace velmora::gui {

// A caller on another thread also stops waiting once `stop` is requested.
void ShowInfoMessage(std::string_view title, std::string_view text, std::stop_token stop = {});
void ShowErrorMessage(std::string_view title, std::string_view text, std::stop_token stop = {});

// A warning box with Yes and No over `owner`, which returns once it is answered or closed; true
// for Yes. Like every box here it blocks no window. GUI thread only.
bool AskYesNo(QWidget* owner, std::string_view title, std::string_view text);

// Puts `text` on the clipboard. GUI thread only. On X11 the clipboard's content belongs to this
// process and goes away with it.
void CopyToClipboard(std::string_view text);

// Lets the user choose a directory, blocking only `owner`; "" when cancelled. GUI thread only.
std::string BrowseFolderDialog(QWidget* owner, std::string_view title);

// What the dialogs call to choose a directory; tests put their own in its place.
using FolderPicker = std::function<std::string(QWidget* owner, std::string_view title)>;

}  // namespace velmora::gui
