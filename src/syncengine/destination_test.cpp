/*
 * Runs a Destination against real directories in a temporary tree and looks at what is left on
 * disk. The cases centre on handles that outlive their paths: a destination renamed or removed
 * under an open session, and a remembered subdirectory that has since been deleted or replaced by
 * a file. HeaderFor() and ReceiveText() stand in for the client, building a header with a matching
 * digest and feeding the content in.
 */
#include "syncengine/destination.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/digest.h"
#include "support/memory_stream.h"
#include "support/test_tree.h"

namespace velmora::syncengine {
namespace {

using protocol::FileHeaderMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TestTree;
using velmora::testing::MemoryReader;

FileHeaderMessage HeaderFor(std::string rel, std::string_view content) {
  protocol::SHA256 sha;
  sha.Update(std::as_bytes(std::span(content)));
  return {.rel_path = std::move(rel),
          .size = static_cast<std::int64_t>(content.size()),
          .mod_time = 0,
          .hash = sha.FinishHex()};
}

Result<void> ReceiveText(Destination& dest, const FileHeaderMessage& header,
                         const std::string& text) {
  MemoryReader in(text, 7);
  // The bound comes from the header, not from `text`, as in a session. Nothing drains the rest
  // after a refusal, because each call has a stream of its own.
  FileContent content(in, header.size);
  return dest.ReceiveFile(header, content);
}

TEST(Destination, OpensOnlyAnExistingDirectory) {
  TestTree tree;
  tree.Write("file", "f");
  // The length 3 keeps the NUL inside the string. The empty path fails in open() itself, and the
  // listing below shows that a missing directory was not created on the way.
  for (const std::string& path :
       {tree.At("missing"), tree.At("file"), std::string("a\0b", 3), std::string()}) {
    EXPECT_FALSE(Destination::Open(path).has_value()) << path;
  }
  EXPECT_THAT(tree.List(), ElementsAre("file"));
}

// The session keeps the directory it admitted the client to, however the path changes.
TEST(Destination, ARenamedDestinationIsStillTheOneWrittenTo) {
  TestTree tree;
  tree.Write("old.txt", "o");
  Destination dest = testing::OpenDestination(tree);
  std::filesystem::rename(tree.Dest(), tree.Outside());

  // An empty manifest with deletion allowed puts every local file in the plan, so finding old.txt
  // proves that the walk went through the handle, as the old path no longer exists.
  const auto plan = dest.Plan({}, true);
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_THAT(plan->files_to_delete, ElementsAre("old.txt"));
  ASSERT_TRUE(dest.CreateDirectories({"d"}));
  ASSERT_TRUE(ReceiveText(dest, HeaderFor("d/new.txt", "new"), "new"));
  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/d/new.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(tree.Dest()));
}

// A destination removed during the session: nothing on disk is planned for deletion, nothing is
// created, and above all nothing is made again at its path.
TEST(Destination, ARemovedDestinationPlansEverythingAndChangesNothing) {
  TestTree tree;
  Destination dest = testing::OpenDestination(tree);
  std::filesystem::remove(tree.Dest());

  const auto plan =
      dest.Plan({.files = {{"a", 1, 0, ""}, {"d/b", 2, 0, ""}}, .directories = {"d"}}, true);
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_THAT(plan->files_to_download, ElementsAre("a", "d/b"));
  EXPECT_THAT(plan->dirs_to_create, ElementsAre("d"));
  EXPECT_THAT(plan->files_to_delete, IsEmpty());
  EXPECT_THAT(plan->dirs_to_delete, IsEmpty());
  // Both files are needed in full: 1 + 2 bytes.
  EXPECT_EQ(plan->total_bytes_need, 3);

  protocol::SyncPlanResponse deletions;
  deletions.files_to_delete = {"a"};
  deletions.dirs_to_delete = {"d"};
  const DeletionCounts counts = dest.ApplyDeletions(deletions);
  EXPECT_EQ(counts.files_deleted + counts.dirs_deleted, 0);

  auto made = dest.CreateDirectories({"d"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "failed to create directory d: No such file or directory");
  // The file "a" sits directly in the destination, whose handle is still open, so no parent has to
  // be opened and the failure shows only when the temporary file is created.
  auto received = ReceiveText(dest, HeaderFor("a", "x"), "x");
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().Text(), "could not create temp file: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(tree.Dest()));
}

// Cases of the remembered handle of the directory last written into.
TEST(Destination, SessionSurvivesRemovalOfTheDirectoryItLastUsed) {
  TestTree tree;
  Destination dest = testing::OpenDestination(tree);
  ASSERT_TRUE(ReceiveText(dest, HeaderFor("a/b/one", "one"), "one"));

  protocol::SyncPlanResponse plan;
  plan.files_to_delete = {"a/b/one"};
  // Deepest first, since a directory is removed only when it is empty: "a" could not go before
  // "a/b".
  plan.dirs_to_delete = {"a/b", "a"};
  const DeletionCounts counts = dest.ApplyDeletions(plan);
  EXPECT_EQ(counts.files_deleted, 1);
  EXPECT_EQ(counts.dirs_deleted, 2);

  // Removing "a" last leaves its handle as the one remembered; it must not be reused.
  auto got = ReceiveText(dest, HeaderFor("a/two", "two"), "two");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(tree.List(), ElementsAre("a/", "a/two"));
}

TEST(Destination, AFileThatReplacedADirectoryIsNotUsedAsThatDirectory) {
  TestTree tree;
  Destination dest = testing::OpenDestination(tree);
  // A file that fails its digest leaves its new directory empty, and that directory's handle
  // remembered.
  FileHeaderMessage mismatch = HeaderFor("d/one", "one");
  // Only the digest is swapped. The size still fits "one", so the whole content arrives and the
  // refusal comes from the comparison at the end.
  mismatch.hash = HeaderFor("d/one", "else").hash;
  ASSERT_FALSE(ReceiveText(dest, mismatch, "one"));
  // The empty directory gives way to the file, so the handle remembered for "d" now belongs to a
  // directory that has no name.
  ASSERT_TRUE(ReceiveText(dest, HeaderFor("d", "file"), "file"));

  auto got = ReceiveText(dest, HeaderFor("d/two", "two"), "two");
  ASSERT_FALSE(got);
  // The text shows which step failed. A reused handle would have passed the parent step and failed
  // later, at the temporary file; this error means that "d" was looked up again and found to be a
  // file.
  EXPECT_EQ(got.error().Text(), "could not create parent directory: Not a directory");
  EXPECT_EQ(tree.Read("d"), "file");
}

}  // namespace
}  // namespace velmora::syncengine
