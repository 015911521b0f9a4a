// Whether this process can show windows. Creating the toolkit's application object without a
// display aborts the process, so the host decides from the environment before it makes one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::gui {

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read through getenv.
std::optional<std::string> ProcessEnv(std::string_view name);

// True when a window can be shown: a platform plugin chosen through QT_QPA_PLATFORM that needs
// no display server (offscreen, for tests and screenshots), an X display whose local socket
// exists, or a Wayland display.
bool DisplayAvailable(const EnvLookup& env = ProcessEnv);

}  // namespace velmora::gui
