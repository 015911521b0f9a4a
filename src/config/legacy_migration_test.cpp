/*
 * Runs WindowsBaseName over a table of drive, network share, device and mixed-separator paths and
 * compares each result with the expected last element.
 */
#include "config/legacy_migration.h"

#include <gtest/gtest.h>

namespace velmora::config {
namespace {

TEST(WindowsBaseName, FollowsWindowsPathRules) {
  const struct {
    std::string_view path;
    std::string_view base;
  } cases[] = {
      {R"(D:\Backups\Photos)", "Photos"},
      {R"(D:\Backups\Photos\\)", "Photos"},
      {R"(C:\)", R"(\)"},
      {"C:", R"(\)"},
      {"C:foo", "foo"},
      {"", "."},
      {"/", R"(\)"},
      {"/home/ana/Docs/", "Docs"},
      {R"(mixed/sep\name)", "name"},
      {"relative", "relative"},
      {R"(\\server\share)", R"(\)"},
      {R"(\\server\share\)", R"(\)"},
      {R"(\\server\share\dir)", "dir"},
      {R"(//server/share/dir/)", "dir"},
      {R"(\\.\UNC\server\share)", R"(\)"},
      {R"(\\?\C:\data)", "data"},
      {R"(\\.\C:)", R"(\)"},
  };
  // The path is streamed because EXPECT_EQ goes on after a mismatch, and the message must tell
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(WindowsBaseName(c.path), c.base) << c.path;
}

}  // namespace
}  // namespace velmora::config
