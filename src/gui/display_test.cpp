/*
 * Checks the display decision against a table of made-up environments. A case supplies its
 * variables as a map, and a lookup over that map takes the place of getenv, so the variables of
 * the machine running the tests have no influence. The file system is still real: a local X
 * display is looked up by its socket.
 */
#include "gui/display.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::gui {
namespace {

struct DisplayCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::map<std::string, std::string> env;
  bool expected;
};

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, DecidesFromTheEnvironment) {
  const auto& env = GetParam().env;
  // A variable set to "" is returned as an empty string and a missing one as nullopt; the
  // EmptyDisplay and Nothing cases expect the same answer for both.
  const EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    if (auto it = env.find(std::string(name)); it != env.end()) return it->second;
    return std::nullopt;
  };
  EXPECT_EQ(DisplayAvailable(lookup), GetParam().expected);
}

// No test machine has a local X display with this number, so its socket is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTest,
    ::testing::Values(
        DisplayCase{"Nothing", {}, false}, DisplayCase{"EmptyDisplay", {{"DISPLAY", ""}}, false},
        DisplayCase{"LocalDisplayWithoutSocket", {{"DISPLAY", ":4711"}}, false},
        DisplayCase{"MalformedDisplay", {{"DISPLAY", ":x"}}, false},
        DisplayCase{"RemoteDisplay", {{"DISPLAY", "otherhost:0"}}, true},
        DisplayCase{"Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        DisplayCase{"Offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        DisplayCase{
            "OffscreenWithOptions", {{"QT_QPA_PLATFORM", "offscreen:fontengine=freetype"}}, true},
        DisplayCase{"XcbWithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, false},
        DisplayCase{"XcbIgnoresWayland",
                    {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}},
                    false},
        DisplayCase{
            "FallbackList", {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", "otherhost:0"}}, true},
        DisplayCase{"UnknownPlatform", {{"QT_QPA_PLATFORM", "nosuch"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::gui
