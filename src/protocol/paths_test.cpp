/*
 * Pins the lexical path rules with tables of inputs and results, from cleaning a path, through
 * judging it, to joining it below a base. The stages build on each other: resolving first asks
 * whether the path is safe and only then inspects its normalized form, so the error texts show
 * which stage refused. No files are needed, and only the test with a relative base depends on the
 * working directory.
 */
#include "protocol/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace velmora::protocol {
namespace {

struct NormalizeCase {
  std::string_view input;
  std::string_view want;
};

TEST(NormalizePath, CleansUnderBothSeparators) {
  const NormalizeCase cases[] = {
      {"sub\\dir/./a.txt", "sub/dir/a.txt"},
      {"a//b/", "a/b"},
      {"a/../b", "b"},
      {"", "."},
      {".", "."},
      {"a/..", "."},
      {"a/../../b", "../b"},
      {"a/../c:x", "c:x"},
      {"./a", "a"},
      {"/a/b", "a/b"},
      {"/../a", "a"},
      {"../../a/../b", "../../b"},
      {"a\\\\b\\", "a/b"},
      {"..notes/x", "..notes/x"},
      {"a/.../b", "a/.../b"},
      {" a /b ", " a /b "},
      {"C:\\a\\..\\b", "C:/b"},
      {"\\\\server\\share\\a", "/server/share/a"},
  };
  for (const auto& c : cases) {
    // In "a/../../b" the first ".." removes "a" and the second finds nothing to remove, so it
    // stays and gives "../b". The server path keeps its volume as "//server/share", and the final
    // step strips just one of the two leading slashes.
    EXPECT_EQ(NormalizePath(c.input), c.want) << "input " << c.input;
  }
}

TEST(IsPathSafe, RefusesEveryWayOut) {
  const std::string_view unsafe[] = {
      "",
      " \t ",
      ".",
      "..",
      "/a",
      "\\a",
      "C:a",
      "C:\\a",
      "\\\\server\\share\\a",
      "a/../..",
      "../a",
      "a/../../b",
      "a/../c:x",
      " ../a",
      "a\\..\\..\\b",
      "x/..",
      "//a",
      // Unicode white space is trimmed like ASCII white space before the checks.
      "\u00a0",
      "\u3000..\u00a0",
      "\u202f/a",
  };
  // "a/../c:x" has no volume name at its start; it is refused because cleaning turns it into
  // "c:x". " ../a" depends on trimming, as " .." would otherwise count as an ordinary name.
  for (auto p : unsafe) EXPECT_FALSE(IsPathSafe(p)) << "path " << p;
}

TEST(IsPathSafe, AcceptsPathsInside) {
  const std::string_view safe[] = {"a",      "a/b.txt", "a\\b.txt", "./a",         "a/./b",
                                   "a/../b", "..notes", " a",       "sub/..notes", "\u00a0a"};
  // Only a whole ".." element climbs, so "..notes" passes here, although CheckRelativePath refuses
  // it later as a first element.
  for (auto p : safe) EXPECT_TRUE(IsPathSafe(p)) << "path " << p;
}

TEST(ResolveSafePath, JoinsBelowAbsoluteBase) {
  struct Case {
    std::string_view base, rel, want;
  };
  const Case cases[] = {
      {"/srv/sync", "a/b.txt", "/srv/sync/a/b.txt"},
      {"/srv/sync/", "a\\b.txt", "/srv/sync/a/b.txt"},
      {"/srv//x/../sync", "./a/./b", "/srv/sync/a/b"},
      {"/srv/sync", "sub/..notes", "/srv/sync/sub/..notes"},
      // Leading blanks are part of the name; trailing blanks and dots are kept on this
      // platform too, since they are legal in names here.
      {"/srv/sync", "  a.txt", "/srv/sync/  a.txt"},
      {"/srv/sync", "a.txt. ", "/srv/sync/a.txt. "},
      // Only a letter and a colon make a volume name: " :" is an ordinary element, which the
      // ".." after it removes (once kept as a volume, with its ".." elements after it).
      {"/srv/sync", " :../../a", "/srv/sync/a"},
      {"/", "a", "/a"},
      // A backslash in the base is an ordinary name character in a host path.
      {"/srv/odd\\name", "a", "/srv/odd\\name/a"},
  };
  for (const auto& c : cases) {
    // The base "/" already ends in a separator after cleaning, so none is added and the result is
    // "/a", not "//a".
    auto got = ResolveSafePath(c.base, c.rel);
    ASSERT_TRUE(got) << c.rel << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ResolveSafePath, RelativeBaseIsBelowWorkingDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The two spellings differ in case to show that the later element survives and the one before
  // ".." goes.
  auto got = ResolveSafePath("sync/../Sync", "a/b.txt");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, std::string(cwd) + "/Sync/a/b.txt");
}

TEST(ResolveSafePath, ErrorTexts) {
  struct Case {
    std::string_view rel, want;
  };
  const Case cases[] = {
      {"../outside", R"(unsafe relative path detected: "../outside")"},
      {"C:\\x", R"(unsafe relative path detected: "C:\\x")"},
      {"", R"(unsafe relative path detected: "")"},
      {"..notes", R"(path escapes target directory: "..notes")"},
      {"..\\x", R"(unsafe relative path detected: "..\\x")"},
      {"...", R"(path escapes target directory: "...")"},
      {" :../../../x", R"(unsafe relative path detected: " :../../../x")"},
  };
  // "..notes" and "..." pass IsPathSafe and fail the stricter test on the first element, hence
  // their different text. In " :../../../x" the first element is " :..", which one ".." removes;
  // the next has nothing left to remove, so the path climbs out. Quoting doubles a backslash, as
  // the raw strings show.
  for (const auto& c : cases) {
    auto got = ResolveSafePath("/srv/sync", c.rel);
    ASSERT_FALSE(got) << c.rel;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(AbsolutePath, CleansHostPathsWithSlashOnly) {
  EXPECT_EQ(*AbsolutePath("/a/./b/../c/"), "/a/c");
  // A ".." directly below the root has nothing to remove and is dropped.
  EXPECT_EQ(*AbsolutePath("/../a"), "/a");
  EXPECT_EQ(*AbsolutePath("/a\\b"), "/a\\b");
}

TEST(WhyNameCannotTravel, NamesTheBackslashAndBrokenUTF8) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> reason;
  } cases[] = {
      {"plain.txt", std::nullopt},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x81", std::nullopt},
      {"a\\b", "its name contains a backslash"},
      {"caf\xE9", "its name is not valid UTF-8"},
      {"\xC3", "its name is not valid UTF-8"},
  };
  // Comparing optionals checks the reason's text as well as its presence. "\xC3" opens a two-byte
  // sequence that never gets its second byte.
  for (const auto& c : cases) EXPECT_EQ(WhyNameCannotTravel(c.name), c.reason) << c.name;
}

}  // namespace
}  // namespace velmora::protocol
