// The versions area through a Destination: what a session replaces or deletes is kept, can be
// put back byte for byte, expires, and is out of every client's reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/memory_stream.h"
#include "support/test_tree.h"
#include "syncengine/destination.h"

namespace velmora::syncengine {
namespace {

using protocol::FileHeaderMessage;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TestTree;
using velmora::testing::MemoryReader;

// The odd nanoseconds matter: a version or restore that rounded the time to whole seconds would
// fail the comparisons with this value.
constexpr std::int64_t kOldTime = 1'600'000'000'123'456'789;
constexpr std::int64_t kNewTime = 1'700'000'000'000'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;

// Whole Unix seconds, the unit of VersionStamp::time, so results compare directly with stamps.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Plays one incoming file against `dest`. Size and hash are worked out from `content` itself, so a
// refusal comes from the path or the state of the destination and not from a mismatched header.
Result<void> Receive(Destination& dest, const std::string& rel, const std::string& content) {
  const FileHeaderMessage header{.rel_path = rel,
                                 .size = static_cast<std::int64_t>(content.size()),
                                 .mod_time = kNewTime,
                                 .hash = testing::DigestOf(content)};
  MemoryReader in(content);
  FileContent file(in, header.size);
  auto received = dest.ReceiveFile(header, file);
  file.Drain();
  return received;
}

// Keeping is switched on before any change is made, so the first replacement or deletion in a test
// already leaves a version.
Destination KeepingDestination(const TestTree& tree) {
  Destination dest = testing::OpenDestination(tree);
  dest.KeepVersions(true);
  return dest;
}

// Where the version of `rel` with `stamp` lies, below the destination.
std::string VersionPath(const std::string& rel, VersionStamp stamp) {
  // Built with the same FormatStamp() as the area's names: "a.txt" with stamp {0, 1} gives
  // ".velmora-versions/a.txt/19700101T000000Z".
  return std::string(kVersionsDirName) + "/" + rel + "/" + FormatStamp(stamp);
}

// A plan made by hand can name paths that Destination::Plan() would not list, such as those inside
// the area.
protocol::SyncPlanResponse Deletions(std::vector<std::string> files,
                                     std::vector<std::string> dirs) {
  protocol::SyncPlanResponse plan;
  plan.files_to_delete = std::move(files);
  plan.dirs_to_delete = std::move(dirs);
  return plan;
}

TEST(Versions, AReplacedFileIsKeptAndComesBackByteForByteWithItsTime) {
  TestTree tree;
  tree.Write("docs/a.txt", "the original", kOldTime);
  Destination dest = KeepingDestination(tree);
  // The stamp comes from the real clock, so it is bracketed: not before this second, and not after
  // the one read once the file has been received.
  const std::int64_t before = Now();
  ASSERT_TRUE(Receive(dest, "docs/a.txt", "encrypted by ransomware"));

  EXPECT_EQ(tree.Read("docs/a.txt"), "encrypted by ransomware");
  const auto kept = dest.ListVersions("");
  ASSERT_THAT(kept, SizeIs(1));
  EXPECT_EQ(kept[0].path, "docs/a.txt");
  EXPECT_GE(kept[0].stamp.time, before);
  EXPECT_LE(kept[0].stamp.time, Now());
  // "the original" is 12 bytes long; the size is that of the displaced content, not of the 23
  // bytes that replaced it.
  EXPECT_EQ(kept[0].size, 12);
  EXPECT_EQ(kept[0].mod_time_ns, kOldTime);
  EXPECT_EQ(tree.Read(VersionPath("docs/a.txt", kept[0].stamp)), "the original");

  // Put back, the file is the original again, and what stood there is kept in turn.
  ASSERT_TRUE(dest.RestoreVersion(kept[0]));
  EXPECT_EQ(tree.Read("docs/a.txt"), "the original");
  EXPECT_EQ(tree.ModTimeNs("docs/a.txt"), kOldTime);
  const auto after = dest.ListVersions("docs");
  // Still one version, not two: restoring takes the chosen version out of the area, while the
  // content it displaces goes in.
  ASSERT_THAT(after, SizeIs(1));
  EXPECT_EQ(tree.Read(VersionPath("docs/a.txt", after[0].stamp)), "encrypted by ransomware");
  EXPECT_EQ(after[0].mod_time_ns, kNewTime);
}

TEST(Versions, DeletedFilesAndTheFilesOfDeletedDirectoriesAreKept) {
  TestTree tree;
  tree.Write("top.txt", "top", kOldTime);
  tree.Write("photos/2023/a.jpg", "jpeg a", kOldTime);
  tree.Write("photos/2023/b.jpg", "jpeg b", kOldTime + 1);
  Destination dest = KeepingDestination(tree);
  // The plan of an empty manifest: every file, then the directories deepest first.
  const auto plan = dest.Plan({}, true);
  ASSERT_TRUE(plan) << plan.error().Text();
  const DeletionCounts counts = dest.ApplyDeletions(*plan);
  EXPECT_EQ(counts.files_deleted, 3);
  EXPECT_EQ(counts.dirs_deleted, 2);
  // Once the deletions are applied, what is left of the tree lies under the area; the emptied
  // photos directories are gone from their old place.
  EXPECT_THAT(tree.List(), Each(StartsWith(".velmora-versions")));
  std::vector<std::string> kept;
  for (const KeptVersion& v : dest.ListVersions("")) {
    kept.push_back(v.path + ": " + tree.Read(VersionPath(v.path, v.stamp)));
  }
  // ElementsAre also checks the order, so the listing has to come sorted by path.
  EXPECT_THAT(kept, ElementsAre("photos/2023/a.jpg: jpeg a", "photos/2023/b.jpg: jpeg b",
                                "top.txt: top"));

  // The directory comes back whole, parents made again.
  const auto chosen = dest.ChooseVersions("photos", std::nullopt);
  // Choosing by a directory's path takes in the files below it; top.txt lies outside and stays in
  // the area to the end.
  ASSERT_THAT(chosen, SizeIs(2));
  for (const KeptVersion& version : chosen) {
    ASSERT_TRUE(dest.RestoreVersion(version)) << version.path;
  }
  EXPECT_EQ(tree.Read("photos/2023/a.jpg"), "jpeg a");
  EXPECT_EQ(tree.Read("photos/2023/b.jpg"), "jpeg b");
  // The time of b.jpg is one nanosecond later than that of a.jpg, so mixing up the two versions or
  // losing precision would show.
  EXPECT_EQ(tree.ModTimeNs("photos/2023/b.jpg"), kOldTime + 1);
  EXPECT_FALSE(tree.Exists("top.txt"));
  EXPECT_THAT(dest.ListVersions(""), ElementsAre(::testing::Field(&KeptVersion::path, "top.txt")));
}

TEST(Versions, WithoutTheSettingNothingIsKept) {
  TestTree tree;
  tree.Write("a.txt", "old");
  tree.Write("gone.txt", "gone");
  Destination dest = testing::OpenDestination(tree);
  ASSERT_TRUE(Receive(dest, "a.txt", "new"));
  EXPECT_EQ(dest.ApplyDeletions(Deletions({"gone.txt"}, {})).files_deleted, 1);
  // The exact listing also proves that no versions directory was made.
  EXPECT_THAT(tree.List(), ElementsAre("a.txt"));
}

// The three replacements normally fall within one second, where the sequence number alone tells
// the versions apart. If the clock ticks between them the expectations still hold. "fourth" is
// missing from the list because it is the file in place.
TEST(Versions, EveryChangeOfAFileIsKeptEvenWithinOneSecond) {
  TestTree tree;
  tree.Write("a.txt", "first");
  Destination dest = KeepingDestination(tree);
  ASSERT_TRUE(Receive(dest, "a.txt", "second"));
  ASSERT_TRUE(Receive(dest, "a.txt", "third"));
  ASSERT_TRUE(Receive(dest, "a.txt", "fourth"));
  const auto kept = dest.ListVersions("a.txt");
  ASSERT_THAT(kept, SizeIs(3));
  std::vector<std::string> contents;
  for (const KeptVersion& v : kept) contents.push_back(tree.Read(VersionPath(v.path, v.stamp)));
  EXPECT_THAT(contents, ElementsAre("first", "second", "third"));
}

// A file that cannot be kept is neither replaced nor deleted: the versions area's name taken by
// a file, or by a link that would lead the versions out of the destination.
TEST(Versions, AFileThatCannotBeKeptStaysAsItIs) {
  // Each case spoils the area in its own way before the destination is opened. The lambdas capture
  // nothing, so they convert to plain function pointers.
  const struct {
    std::string_view name;
    void (*spoil)(const TestTree&);
    std::string_view error;
  } cases[] = {
      {"a file in the area's place",
       [](const TestTree& t) { t.Write(std::string(kVersionsDirName), "not a directory"); },
       "could not keep the replaced version: Not a directory"},
      {"a link in the area's place",
       [](const TestTree& t) { t.Symlink(std::string(kVersionsDirName), t.Outside()); },
       "could not keep the replaced version: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree;
    tree.Write("a.txt", "precious");
    tree.Write("b.txt", "also precious");
    c.spoil(tree);
    Destination dest = KeepingDestination(tree);
    auto received = Receive(dest, "a.txt", "new");
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().Text(), c.error);
    // ApplyDeletions() reports counts and no error, so a file it could not keep shows only as one
    // not deleted.
    EXPECT_EQ(dest.ApplyDeletions(Deletions({"b.txt"}, {})).files_deleted, 0);
    EXPECT_EQ(tree.Read("a.txt"), "precious");
    EXPECT_EQ(tree.Read("b.txt"), "also precious");
    EXPECT_FALSE(tree.Exists("a.txt.velmor.tmp"));
    // In the link case a version written through the link would land in this directory, so it has
    // to stay empty.
    EXPECT_TRUE(std::filesystem::is_empty(tree.Outside()));
  }
}

// No client path reads, writes or deletes inside the area: not by its name in any spelling, not
// through dot elements, not by the plan's comparing or deleting.
TEST(Versions, TheAreaIsOutOfEveryClientsReach) {
  TestTree tree;
  tree.Write("a.txt", "old", kOldTime);
  Destination dest = KeepingDestination(tree);
  ASSERT_TRUE(Receive(dest, "a.txt", "new"));
  const KeptVersion kept = dest.ListVersions("")[0];
  const std::string version_path = VersionPath("a.txt", kept.stamp);
  // Taken before the attempts and compared after them: a file planted, removed or renamed anywhere
  // in the tree would change the listing.
  const auto listing = tree.List();

  // The last three paths reach the area only once normalised: "a/../.velmora-versions/x" becomes
  // ".velmora-versions/x". A check on the raw first element would let them through.
  for (const std::string& rel : std::vector<std::string>{
           version_path, std::string(kVersionsDirName), ".velmora-versions/a.txt/new",
        ".VELMORA-VERSIONS/x", ".velmora-ver\xC5\xBFions/x", "./.velmora-versions/x",
        "a/../.velmora-versions/x", ".velmora-versions//x"}) {
    SCOPED_TRACE(rel);
    auto received = Receive(dest, rel, "planted");
    ASSERT_FALSE(received);
    EXPECT_THAT(received.error().Text(),
                StartsWith("path is reserved for the versions the host keeps: "));
    auto made = dest.CreateDirectories({rel + "/d"});
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().Text(),
                StartsWith("path is reserved for the versions the host keeps: "));
  }
  // The deletions try a version in plain and in dotted form, then its directory and the area
  // itself. The sum of both counts being zero covers all four.
  const DeletionCounts counts = dest.ApplyDeletions(
      Deletions({version_path, "./" + version_path}, {".velmora-versions/a.txt", ".velmora-versions"}));
  EXPECT_EQ(counts.files_deleted + counts.dirs_deleted, 0);
  EXPECT_EQ(tree.List(), listing);

  // The plan neither sees the area (nothing to delete, nothing equal to a manifest entry that
  // names a version exactly) nor creates a directory there.
  const auto plan = dest.Plan(
      {.files = {{version_path, 3, kOldTime, testing::DigestOf("old")}},
       .directories = {".velmora-versions/x", "kept"}},
      true);
  ASSERT_TRUE(plan) << plan.error().Text();
  // The entry matches the kept version in size, time and hash, so a plan that looked into the area
  // would count it as up to date. It is listed for download instead, and receiving it would be
  // refused as above.
  EXPECT_THAT(plan->files_to_download, ElementsAre(version_path));
  EXPECT_EQ(plan->up_to_date_count, 0);
  EXPECT_THAT(plan->files_to_delete, ElementsAre("a.txt"));
  EXPECT_THAT(plan->dirs_to_delete, IsEmpty());
  EXPECT_THAT(plan->dirs_to_create, ElementsAre("kept"));
}

TEST(Versions, RetentionRemovesOnlyWhatIsOlderAndNeverFollowsALink) {
  TestTree tree;
  const std::string area(kVersionsDirName);
  const std::int64_t now = Now();
  // One stamp on each side of the 30-day limit used below: 40 days old has to go, 2 days old has
  // to stay.
  const std::string old_stamp = FormatStamp({now - 40 * kDay, 1});
  const std::string recent_stamp = FormatStamp({now - 2 * kDay, 1});
  tree.Write(area + "/docs/old.txt/" + old_stamp, "old");
  tree.Write(area + "/docs/both.txt/" + old_stamp, "old");
  tree.Write(area + "/docs/both.txt/" + recent_stamp, "recent");
  tree.Write(area + "/docs/notes.txt", "not a version: left alone");
  // A link inside the area to a directory outside that looks like versions.
  TestTree::WriteAbsolute(tree.Outside() + "/x.txt/" + old_stamp, "outside");
  tree.Symlink(area + "/docs/linked", tree.Outside());
  // This link carries a valid stamp 50 days old, past the limit. Were it taken for a version, the
  // count below would be 3.
  tree.Symlink(area + "/docs/both.txt/" + FormatStamp({now - 50 * kDay, 1}),
               tree.Outside() + "/x.txt/" + old_stamp);

  // Opened without KeepVersions(): listing and expiry work on versions already there, whatever the
  // setting.
  Destination dest = testing::OpenDestination(tree);
  // The two removed are the old versions of old.txt and both.txt.
  EXPECT_EQ(dest.RemoveVersionsBefore(now - 30 * kDay), 2);
  EXPECT_THAT(dest.ListVersions(""),
              ElementsAre(::testing::Field(&KeptVersion::stamp, ParseStamp(recent_stamp))));
  EXPECT_FALSE(tree.Exists(area + "/docs/old.txt"));  // emptied, so gone
  EXPECT_TRUE(tree.Exists(area + "/docs/notes.txt"));
  EXPECT_TRUE(tree.Exists(area + "/docs/linked"));
  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/x.txt/" + old_stamp), "outside");
}

TEST(Versions, RestoringNeverReplacesADirectory) {
  TestTree tree;
  tree.Write("a", "file");
  Destination dest = KeepingDestination(tree);
  ASSERT_TRUE(dest.ApplyDeletions(Deletions({"a"}, {})).files_deleted == 1);
  // Writing below "a" turns the freed name into a directory, which now stands where the version
  // would return.
  tree.Write("a/inside.txt", "a directory now");
  const KeptVersion kept = dest.ListVersions("")[0];
  auto restored = dest.RestoreVersion(kept);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().Text(), "something other than a file stands in its place");
  EXPECT_EQ(tree.Read("a/inside.txt"), "a directory now");
  // The refused restore leaves the version in the area, so it can be tried again once the place is
  // free.
  EXPECT_EQ(tree.Read(VersionPath("a", kept.stamp)), "file");
}

TEST(Versions, ACopyGoesElsewhereWithItsTimeAndNeverOverwrites) {
  TestTree tree;
  tree.Write("docs/a.txt", "original", kOldTime);
  Destination dest = KeepingDestination(tree);
  ASSERT_TRUE(Receive(dest, "docs/a.txt", "changed"));
  const KeptVersion kept = dest.ListVersions("")[0];

  TestTree elsewhere;
  Destination to = testing::OpenDestination(elsewhere);
  // The target's parent directory does not exist yet, so the copy has to make it.
  ASSERT_TRUE(dest.CopyVersion(kept, to, "restored/a.txt"));
  EXPECT_EQ(elsewhere.Read("restored/a.txt"), "original");
  EXPECT_EQ(elsewhere.ModTimeNs("restored/a.txt"), kOldTime);
  EXPECT_EQ(tree.Read(VersionPath("docs/a.txt", kept.stamp)), "original");  // still kept

  elsewhere.Write("taken.txt", "mine");
  // Unlike RestoreVersion(), which moves the file in place into the area, a copy refuses a name
  // that is taken.
  auto copied = dest.CopyVersion(kept, to, "taken.txt");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().Text(), "something already stands there");
  EXPECT_EQ(elsewhere.Read("taken.txt"), "mine");
}

TEST(Destination, ALockKeepsASecondHolderOut) {
  TestTree tree;
  // Held in an optional so that reset() can destroy it in the middle of the test; its end is what
  // frees the lock.
  std::optional<Destination> first = testing::OpenDestination(tree);
  ASSERT_TRUE(first->Lock());
  // Both holders live in one process, so the lock must conflict between separate openings. Classic
  // fcntl() record locks belong to the process and would let the second one in.
  Destination second = testing::OpenDestination(tree);
  auto refused = second.Lock();
  ASSERT_FALSE(refused);
  // EWOULDBLOCK shows that the second holder is turned away at once and does not wait for the
  // first.
  EXPECT_EQ(refused.error().ErrnoValue(), EWOULDBLOCK);
  first.reset();
  EXPECT_TRUE(second.Lock());
}

}  // namespace
}  // namespace velmora::syncengine
