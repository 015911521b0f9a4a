#include "gui/display.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace velmora::gui {
namespace {

// Platform plugins that draw without a display server.
constexpr std::array<std::string_view, 5> kServerlessPlatforms = {"offscreen", "minimal", "vnc",
                                                                  "linuxfb", "eglfs"};

std::string_view NonEmpty(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view();
}

// A local display (":0", ":1.0") is reachable only when its socket exists; a display on another
// machine cannot be checked without connecting, so it is taken at its word.
bool XDisplayReachable(std::string_view display) {
  if (display.empty()) return false;
  if (!display.starts_with(':')) return true;
  display.remove_prefix(1);
  unsigned number = 0;
  const auto [end, error] =
      std::from_chars(display.data(), display.data() + display.size(), number);
  if (error != std::errc() || end == display.data()) return false;
  std::error_code ignored;
  return std::filesystem::exists(
      std::filesystem::path("/tmp/.X11-unix") / ("X" + std::to_string(number)), ignored);
}

bool PlatformUsable(std::string_view platform, const EnvLookup& env) {
  platform = platform.substr(0, platform.find(':'));  // "offscreen:fontengine=..." options
  for (std::string_view serverless : kServerlessPlatforms) {
    if (platform == serverless) return true;
  }
  if (platform == "xcb") return XDisplayReachable(NonEmpty(env("DISPLAY")));
  if (platform.starts_with("wayland")) return !NonEmpty(env("WAYLAND_DISPLAY")).empty();
  return false;
}

}  // namespace

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool DisplayAvailable(const EnvLookup& env) {
  const std::optional<std::string> platform = env("QT_QPA_PLATFORM");
  const std::string_view chosen = NonEmpty(platform);
  if (chosen.empty()) {
    return XDisplayReachable(NonEmpty(env("DISPLAY"))) || !NonEmpty(env("WAYLAND_DISPLAY")).empty();
  }
  // The toolkit tries each name of a ";"-separated list in turn.
  std::string_view rest = chosen;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    if (PlatformUsable(rest.substr(0, end), env)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace velmora::gui
