/*
 * Runs Destination::Plan against small trees written to disk and compares the resulting lists and
 * counters with a manifest built by hand. Every plan starts with a fresh walk of the tree, and
 * that walk itself removes leftover temporary entries, so planning can change the disk even when
 * deletion is not allowed. Most tests go through PlanOrDie; those that expect an error or choose
 * the way paths are walked call PlanFor. The descriptor-limit test plans in a child process,
 * because the lowered limit would otherwise stay in force for the tests after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>

#include "base/strings.h"
#include "support/test_tree.h"
#include "syncengine/beneath.h"

namespace velmora::syncengine {
namespace {

using protocol::FileEntry;
using protocol::ManifestMessage;
using protocol::SyncPlanResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TestTree;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kSecond = 1'000'000'000;
// Nanoseconds since the epoch, about 1.7e18: far enough inside the signed 64-bit range that the
// cases can add a few seconds without overflow.
constexpr std::int64_t kT = 1'700'000'000 * kSecond;
// SHA-256 of "hello" and of "world", the contents used below.
constexpr std::string_view kHello =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr std::string_view kWorld =
    "486ea46224d1bb4fb680f34f7c9ad96a8f24ec88be73ea8e5a6c65260e9cb8a7";

// The total may stay 0 because the plan adds up the sizes of the files it needs and does not read
// this field.
ManifestMessage ManifestOf(std::vector<FileEntry> files, std::vector<std::string> dirs = {}) {
  return {.files = std::move(files), .directories = std::move(dirs), .total_bytes = 0};
}

// Hands a failed plan back to the caller, for tests that look at the error or at a particular path
// walk.
Result<SyncPlanResponse> PlanFor(const TestTree& tree, const ManifestMessage& manifest,
                                 bool allow_delete, PathWalk walk = PathWalk::kernel_when_possible) {
  return testing::OpenDestination(tree, walk).Plan(manifest, allow_delete);
}

// A failed plan is recorded as a test failure, but the caller goes on with an empty plan, so its
// own checks may fail as well. The error text is only evaluated on failure; a successful result
// has no error to read.
SyncPlanResponse PlanOrDie(const TestTree& tree, const ManifestMessage& manifest,
                           bool allow_delete) {
  auto plan = PlanFor(tree, manifest, allow_delete);
  EXPECT_TRUE(plan) << plan.error().Text();
  return plan.value_or(SyncPlanResponse{});
}

// The size decides first: 6 bytes against the 5 of "hello" means a download even with the right
// digest. Then the time: a difference of exactly 2,000,000,000 ns still counts as equal, which
// hides other content, and one more nanosecond does not. Only then is the file read and its digest
// compared. The INT64_MIN row lies about 1.09e19 ns from kT, more than a signed difference could
// hold.
TEST(DiffAndPlan, ClassifiesBySizeThenTimeThenDigest) {
  const struct {
    std::string_view name;
    std::optional<std::string> local;  // content on disk, written with time kT
    FileEntry remote;
    bool download;
  } cases[] = {
      {"missing on disk", std::nullopt, {"f", 7, kT, ""}, true},
      {"size differs, same time", "hello", {"f", 6, kT, std::string(kHello)}, true},
      {"exactly 2 s later, other content", "hello", {"f", 5, kT + 2 * kSecond, ""}, false},
      {"exactly 2 s earlier", "hello", {"f", 5, kT - 2 * kSecond, ""}, false},
      {"2 s and 1 ns, no digest", "hello", {"f", 5, kT + 2 * kSecond + 1, ""}, true},
      {"3 s, equal digest", "hello", {"f", 5, kT + 3 * kSecond, std::string(kHello)}, false},
      {"3 s, empty digest", "hello", {"f", 5, kT + 3 * kSecond, ""}, true},
      {"3 s, other digest", "hello", {"f", 5, kT + 3 * kSecond, std::string(kWorld)}, true},
      {"3 s, upper-case digest", "hello", {"f", 5, kT + 3 * kSecond, ToUpperAscii(kHello)}, true},
      {"time at the end of the range", "hello", {"f", 5, INT64_MIN, ""}, true},
      {"time at the other end", "hello", {"f", 5, INT64_MAX, std::string(kHello)}, false},
      {"spelled with a backslash", "hello", {"sub\\f", 5, kT, ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree;
    // The file is written as "sub/f" while the manifest says "sub\f". Local files are looked up by
    // the exact text of the path, so the two must not meet, although size and time agree.
    const std::string local_path = c.remote.rel_path == "sub\\f" ? "sub/f" : "f";
    if (c.local) tree.Write(local_path, *c.local, kT);
    const SyncPlanResponse plan = PlanOrDie(tree, ManifestOf({c.remote}), false);
    if (c.download) {
      EXPECT_THAT(plan.files_to_download, ElementsAre(c.remote.rel_path));
      // A changed file counts with its full remote size, not with the difference from the local
      // one.
      EXPECT_EQ(plan.total_bytes_need, c.remote.size);
      EXPECT_EQ(plan.up_to_date_count, 0);
    } else {
      EXPECT_THAT(plan.files_to_download, IsEmpty());
      EXPECT_EQ(plan.total_bytes_need, 0);
      EXPECT_EQ(plan.up_to_date_count, 1);
    }
    // Judging a file equal by its digest leaves its time alone.
    if (c.local) {
      EXPECT_EQ(tree.ModTimeNs(local_path), kT);
    }
  }
}

TEST(DiffAndPlan, ManifestOrderAndDuplicatesEachCount) {
  TestTree tree;
  tree.Write("same", "hello", kT);
  // The repeated entries are not merged: the need is 3 + 4 + 3 = 10 bytes, and "same" is counted
  // as up to date twice.
  const ManifestMessage manifest = ManifestOf({{"new2", 3, kT, ""},
                                               {"same", 5, kT, ""},
                                               {"new1", 4, kT, ""},
                                               {"same", 5, kT, ""},
                                               {"new2", 3, kT, ""}});
  const SyncPlanResponse plan = PlanOrDie(tree, manifest, false);
  EXPECT_THAT(plan.files_to_download, ElementsAre("new2", "new1", "new2"));
  EXPECT_EQ(plan.total_bytes_need, 10);
  EXPECT_EQ(plan.up_to_date_count, 2);
}

// The plan looks for local files in the walk's order first; a manifest in any other order, with
// gaps, new files and repeats, must classify every entry just the same.
TEST(DiffAndPlan, ManifestInOrOutOfWalkOrderPlansTheSame) {
  // The walk lists a.txt, b/c.txt, b/d.txt, e.txt, f.txt. In that order each lookup hits the next
  // position and no index is built. With b/new.txt in between, the lookup misses, builds the index
  // and leaves the position alone, so b/d.txt is again found directly. The reversed and repeated
  // rows go back to earlier files through the index.
  TestTree tree;
  for (const char* path : {"a.txt", "b/c.txt", "b/d.txt", "e.txt", "f.txt"}) {
    tree.Write(path, "hello", kT);
  }
  const FileEntry same_a{"a.txt", 5, kT, ""};
  const FileEntry same_c{"b/c.txt", 5, kT, ""};
  // Present on disk with the same time but 5 bytes long, so it is found and still has to be
  // downloaded.
  const FileEntry changed_d{"b/d.txt", 6, kT, ""};
  const FileEntry same_e{"e.txt", 5, kT, ""};
  const FileEntry fresh{"b/new.txt", 3, kT, ""};
  const struct {
    std::string_view name;
    std::vector<FileEntry> files;
    std::vector<std::string> downloads;
  } cases[] = {
      {"walk order", {same_a, same_c, changed_d, same_e}, {"b/d.txt"}},
      {"reversed", {same_e, changed_d, same_c, same_a}, {"b/d.txt"}},
      {"new file inside the run",
       {same_a, same_c, fresh, changed_d, same_e},
       {"b/new.txt", "b/d.txt"}},
      {"a local file skipped", {same_a, changed_d, same_e}, {"b/d.txt"}},
      {"repeated after the run", {same_a, same_c, same_e, same_a, same_c}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncPlanResponse plan = PlanOrDie(tree, ManifestOf(c.files), false);
    // Compared in order: downloads follow the manifest, not the walk.
    EXPECT_EQ(plan.files_to_download, c.downloads);
    EXPECT_EQ(plan.up_to_date_count,
              static_cast<std::int64_t>(c.files.size() - c.downloads.size()));
  }
}

TEST(DiffAndPlan, TotalOfHugeSizesStaysInRange) {
  TestTree tree;
  // Adding the second size would overflow, so the sum stays at its largest value instead of
  // turning negative.
  const SyncPlanResponse plan =
      PlanOrDie(tree, ManifestOf({{"a", INT64_MAX, 0, ""}, {"b", INT64_MAX, 0, ""}}), false);
  EXPECT_EQ(plan.total_bytes_need, INT64_MAX);
}

TEST(DiffAndPlan, DeletionPlansOnlyWhenAllowedAndDeepestDirectoryFirst) {
  TestTree tree;
  tree.Write("keep.txt", "k", kT);
  tree.Write("a/b/c/old.txt", "o", kT);
  tree.Write("a/x.txt", "x", kT);
  tree.Mkdir("kept/empty");
  // Naming "kept" protects that directory alone; "kept/empty" is not in the manifest and is still
  // planned for deletion.
  const ManifestMessage manifest = ManifestOf({{"keep.txt", 1, kT, ""}}, {"kept"});

  const SyncPlanResponse allowed = PlanOrDie(tree, manifest, true);
  EXPECT_THAT(allowed.files_to_delete, UnorderedElementsAre("a/b/c/old.txt", "a/x.txt"));
  // Sorted by number of path elements, 3, 2, 2, 1, so that a directory comes after everything
  // inside it and is empty when its turn comes. The sort is stable: "a/b" precedes "kept/empty"
  // because the walk met it first.
  EXPECT_THAT(allowed.dirs_to_delete, ElementsAre("a/b/c", "a/b", "kept/empty", "a"));

  const SyncPlanResponse refused = PlanOrDie(tree, manifest, false);
  EXPECT_THAT(refused.files_to_delete, IsEmpty());
  EXPECT_THAT(refused.dirs_to_delete, IsEmpty());

  // An empty manifest names nothing, so all three files and all five directories go: a, a/b,
  // a/b/c, kept and kept/empty.
  const SyncPlanResponse everything = PlanOrDie(tree, {}, true);
  EXPECT_EQ(everything.files_to_delete.size(), 3u);
  EXPECT_EQ(everything.dirs_to_delete.size(), 5u);
  EXPECT_EQ(everything.dirs_to_delete.back().find('/'), std::string::npos);
}

TEST(DiffAndPlan, RemovesTemporaryLeftoversWhateverTheDeletionFlag) {
  for (bool allow_delete : {false, true}) {
    TestTree tree;
    tree.Write("report.docx.velmor.tmp", "half", kT);
    tree.Write("sub/deep.bin.velmor.tmp", "half", kT);
    tree.Mkdir("odd.velmor.tmp");
    tree.Write("sub/real.txt", "r", kT);
    const SyncPlanResponse plan =
        PlanOrDie(tree, ManifestOf({{"sub/real.txt", 1, kT, ""}}, {"sub"}), allow_delete);
    // The leftovers, among them an empty directory, went during the walk, before anything was
    // compared. That is why they appear in neither deletion list below.
    EXPECT_THAT(tree.List(), ElementsAre("sub/", "sub/real.txt"));
    EXPECT_THAT(plan.files_to_delete, IsEmpty());
    EXPECT_THAT(plan.dirs_to_delete, IsEmpty());
    EXPECT_EQ(plan.up_to_date_count, 1);
  }
}

TEST(DiffAndPlan, ManifestDirectories) {
  TestTree tree;
  tree.Mkdir("there");
  tree.Write("is_a_file", "f", kT);
  tree.Symlink("link", tree.Outside());
  // The directory really exists behind the link, so a lookup that followed links would find it and
  // leave "link/sub" out of the list.
  std::filesystem::create_directory(tree.Outside() + "/sub");
  // "./there/" differs as text from the walked "there" and is recognised only by opening its
  // normalised path. The others are listed as the manifest spells them, and "new/deeper" brings no
  // separate entry for its missing parent.
  const ManifestMessage manifest =
      ManifestOf({}, {"new/deeper", "there", "is_a_file", "link/sub", "./there/"});
  const SyncPlanResponse plan = PlanOrDie(tree, manifest, false);
  // A directory behind a link counts as missing, so that creating it reports the escape.
  EXPECT_THAT(plan.dirs_to_create, ElementsAre("new/deeper", "is_a_file", "link/sub"));
}

TEST(DiffAndPlan, UnsafeDirectoryFailsThePlanButUnsafeFileIsDownloaded) {
  TestTree tree;
  const struct {
    std::string dir;
    std::string_view error;
  } cases[] = {
      {"../outside", R"(unsafe relative path detected: "../outside")"},
      {"/abs", R"(unsafe relative path detected: "/abs")"},
      {"..notes", R"(path escapes target directory: "..notes")"},
  };
  for (const auto& c : cases) {
    // The valid "fine" comes first to show that one bad directory fails the whole plan instead of
    // being skipped.
    auto plan = PlanFor(tree, ManifestOf({}, {"fine", c.dir}), true);
    ASSERT_FALSE(plan) << c.dir;
    EXPECT_EQ(plan.error().Text(), c.error);
  }
  // File paths are not checked while planning: this one matches no local file and is simply
  // listed. ReceiveFile refuses it later, when it checks the path in the header.
  const SyncPlanResponse plan = PlanOrDie(tree, ManifestOf({{"../outside", 3, kT, "x"}}), true);
  EXPECT_THAT(plan.files_to_download, ElementsAre("../outside"));
}

TEST(DiffAndPlan, LinksAreNeitherComparedNorDeletedNorWalked) {
  TestTree tree;
  TestTree::WriteAbsolute(tree.Outside() + "/secret", "hello");
  tree.Symlink("file_link", tree.Outside() + "/secret");
  tree.Symlink("dir_link", tree.Outside());
  // The entry has the 5-byte size of the file behind the link, yet counts as missing because the
  // walk drops links. Deletion is allowed here, so following "dir_link" would have put the outside
  // file on the deletion list.
  const SyncPlanResponse plan = PlanOrDie(tree, ManifestOf({{"file_link", 5, kT, ""}}), true);
  EXPECT_THAT(plan.files_to_download, ElementsAre("file_link"));
  EXPECT_THAT(plan.files_to_delete, IsEmpty());
  EXPECT_THAT(plan.dirs_to_delete, IsEmpty());
}

TEST(DiffAndPlan, NamesThatCannotTravelAreLeftAlone) {
  TestTree tree;
  tree.Write("bad\xff.txt", "b", kT);
  tree.Write("bad\xfe dir/inner.txt", "i", kT);
  tree.Write("back\\slash", "s", kT);
  tree.Write("caf\xc3\xa9.txt", "hello", kT);
  // Deletion is allowed and the manifest names only the valid UTF-8 file, yet the other three stay
  // out of the plan: the client could not name them, so their absence from the manifest says
  // nothing.
  const SyncPlanResponse plan = PlanOrDie(tree, ManifestOf({{"caf\xc3\xa9.txt", 5, kT, ""}}), true);
  EXPECT_EQ(plan.up_to_date_count, 1);
  EXPECT_THAT(plan.files_to_delete, IsEmpty());
  EXPECT_THAT(plan.dirs_to_delete, IsEmpty());
  // A manifest name that only looks like the local one after normalising is another file.
  const SyncPlanResponse other = PlanOrDie(tree, ManifestOf({{"back/slash", 1, kT, ""}}), true);
  EXPECT_THAT(other.files_to_download, ElementsAre("back/slash"));
}

// Runs in a child process (the descriptor limit is the process's own): a tree deeper than the
// limit is seen to its bottom, so nothing below some depth is downloaded again every session or
// escapes deletion.
void PlanBelowALowDescriptorLimit(const TestTree& tree, const std::string& deep_file,
                                  std::size_t dirs_on_disk, PathWalk walk) {
  // Below the 100 levels of the tree, so a walk that kept one descriptor open per level would run
  // out before the bottom.
  constexpr rlim_t kLimit = 64;
  const rlimit limit{kLimit, kLimit};
  // Exit code 2 tells a limit that could not be set from code 1, a tree not seen whole; the parent
  // accepts only 0.
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::exit(2);
  // Two views of the same depth: the bottom file must be found as up to date, and with an empty
  // manifest it and every directory above it must be planned for deletion.
  auto seen = PlanFor(tree, ManifestOf({{deep_file, 5, kT, ""}}), false, walk);
  auto gone = PlanFor(tree, {}, true, walk);
  if (!seen || seen->up_to_date_count != 1 || !gone ||
      gone->files_to_delete != std::vector<std::string>{deep_file} ||
      gone->dirs_to_delete.size() != dirs_on_disk) {
    std::fputs("the bottom of the tree was not seen\n", stderr);
    std::exit(1);
  }
  // The parent expects the process to exit, so returning would fail the test. std::exit does not
  // unwind the stack either, so the child leaves the caller's tree object undestroyed.
  std::exit(0);
}

TEST(DiffAndPlan, TreeDeeperThanTheDescriptorLimitIsSeenWhole) {
  constexpr std::size_t kDepth = 100;
  TestTree tree;
  std::string deep_file;
  for (std::size_t i = 0; i < kDepth; ++i) deep_file += "d/";
  deep_file += "bottom.txt";
  tree.Write(deep_file, "hello", kT);
  // Both ways of opening a path must keep within the limit, since which one runs by default
  // depends on the kernel.
  for (PathWalk walk : {PathWalk::kernel_when_possible, PathWalk::components}) {
    SCOPED_TRACE(walk == PathWalk::components ? "component walk" : "openat2 where the kernel has it");
    EXPECT_EXIT(PlanBelowALowDescriptorLimit(tree, deep_file, kDepth, walk),
                ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace velmora::syncengine
