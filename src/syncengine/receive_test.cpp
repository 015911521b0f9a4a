#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/strings.h"
#include "protocol/digest.h"
#include "syncengine/test_tree.h"

namespace velmora::syncengine {
namespace {

using protocol::FileHeaderMessage;
using testing::BytesReader;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TestTree;

constexpr std::int64_t kT = 1'700'000'000'123'456'789;
constexpr std::string_view kNextFrame = "<next frame>";

std::string sha256Hex(std::string_view text) {
  protocol::Sha256 sha;
  sha.update(std::as_bytes(std::span(text)));
  return sha.finishHex();
}

FileHeaderMessage headerFor(std::string rel, std::string_view content, std::int64_t mod_time = kT) {
  return {.rel_path = std::move(rel),
          .size = static_cast<std::int64_t>(content.size()),
          .mod_time = mod_time,
          .hash = sha256Hex(content)};
}

// Receives the file of `header` from `in` as the session does: through its FileContent, which
// is drained afterwards whatever became of the file.
Result<void> receiveFrom(Destination& dest, const FileHeaderMessage& header, Reader& in) {
  FileContent content(in, header.size);
  auto received = dest.receiveFile(header, content);
  content.drain();
  return received;
}

Result<void> receiveFrom(const TestTree& tree, const FileHeaderMessage& header, Reader& in) {
  Destination dest = testing::OpenDestination(tree);
  return receiveFrom(dest, header, in);
}

// Receives `content` for `header` from a stream that carries the next frame after it, and
// checks that exactly the content was taken off the stream.
Result<void> receive(const TestTree& tree, const FileHeaderMessage& header,
                     const std::string& content) {
  BytesReader in(content + std::string(kNextFrame), 4096);
  auto result = receiveFrom(tree, header, in);
  EXPECT_EQ(in.rest(), kNextFrame) << header.rel_path;
  return result;
}

TEST(ReceiveAndWriteFile, WritesContentTimeAndMode) {
  TestTree tree;
  tree.write("docs/a.txt", "old content");
  const std::string content(1'300'000, 'z');  // more than one transfer buffer
  const mode_t old_mask = ::umask(022);
  auto got = receive(tree, headerFor("docs/a.txt", content), content);
  auto fresh = receive(tree, headerFor("new/deeper/b.txt", "b"), "b");
  ::umask(old_mask);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ(tree.read("docs/a.txt"), content);
  EXPECT_EQ(tree.modTimeNs("docs/a.txt"), kT);
  EXPECT_EQ(tree.status("docs/a.txt")->st_mode & 07777, 0644u);
  EXPECT_EQ(tree.status("new/deeper")->st_mode & 07777, 0755u);
  EXPECT_THAT(tree.list(),
              ElementsAre("docs/", "docs/a.txt", "new/", "new/deeper/", "new/deeper/b.txt"));
}

TEST(ReceiveAndWriteFile, ReceivedFileIsUpToDateInTheNextPlan) {
  TestTree tree;
  const FileHeaderMessage header = headerFor("f.bin", "data");
  ASSERT_TRUE(receive(tree, header, "data"));
  auto plan = testing::OpenDestination(tree).plan(
      {.files = {header}, .directories = {}, .total_bytes = 4}, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->up_to_date_count, 1);
  EXPECT_THAT(plan->files_to_download, IsEmpty());
}

TEST(ReceiveAndWriteFile, TimeOnlyWhenPositive) {
  for (std::int64_t mod_time : {std::int64_t{0}, std::int64_t{-5}}) {
    TestTree tree;
    ASSERT_TRUE(receive(tree, headerFor("f", "x", mod_time), "x"));
    EXPECT_GT(tree.modTimeNs("f"), kT);  // the time of writing, which is after kT
  }
}

TEST(ReceiveAndWriteFile, EmptyFile) {
  TestTree tree;
  ASSERT_TRUE(receive(tree, headerFor("empty", ""), ""));
  EXPECT_EQ(tree.status("empty")->st_size, 0);

  FileHeaderMessage no_hash = headerFor("empty2", "");
  no_hash.hash.clear();
  auto got = receive(tree, no_hash, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "checksum mismatch for empty2: expected , got "
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(tree.exists("empty2"));
}

TEST(ReceiveAndWriteFile, FailuresLeaveTargetAndNoTemporaryFile) {
  const std::string hash_of_new = sha256Hex("new!");
  const struct {
    std::string_view name;
    FileHeaderMessage header;
    std::string error;
  } cases[] = {
      {"digest differs",
       {"t.txt", 4, kT, sha256Hex("else")},
       "checksum mismatch for t.txt: expected " + sha256Hex("else") + ", got " + hash_of_new},
      {"upper-case digest",
       {"t.txt", 4, kT, toUpperAscii(hash_of_new)},
       "checksum mismatch for t.txt: expected " + toUpperAscii(hash_of_new) + ", got " +
           hash_of_new},
      {"unsafe path",
       {"../t.txt", 4, kT, hash_of_new},
       R"(unsafe relative path detected: "../t.txt")"},
      {"rooted path",
       {"\\t.txt", 4, kT, hash_of_new},
       R"(unsafe relative path detected: "\\t.txt")"},
      {"escaping name",
       {"..t.txt", 4, kT, hash_of_new},
       R"(path escapes target directory: "..t.txt")"},
      {"NUL in the name",
       {std::string("t.txt\0x", 7), 4, kT, hash_of_new},
       "could not create temp file: Invalid argument"},
      {"NUL in a directory",
       {std::string("t.txt\0/x", 8), 4, kT, hash_of_new},
       "could not create parent directory: Invalid argument"},
      {"parent is a file",
       {"t.txt/inner", 4, kT, hash_of_new},
       "could not create parent directory: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree;
    tree.write("t.txt", "old", kT);
    auto got = receive(tree, c.header, "new!");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_THAT(tree.list(), ElementsAre("t.txt"));
    EXPECT_EQ(tree.read("t.txt"), "old");
    EXPECT_TRUE(std::filesystem::is_empty(tree.outside()));
  }
}

TEST(ReceiveAndWriteFile, StreamEndingInsideTheContent) {
  TestTree tree;
  tree.write("t.txt", "old");
  BytesReader in("0123456789", 3);
  auto got = receiveFrom(tree, {"t.txt", 20, kT, sha256Hex("x")}, in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "failed during file stream (copied 10/20 bytes): EOF");
  EXPECT_TRUE(got.error().is(ErrorKind::end_of_stream));
  EXPECT_THAT(tree.list(), ElementsAre("t.txt"));
  EXPECT_EQ(tree.read("t.txt"), "old");
}

TEST(ReceiveAndWriteFile, RefusedFileKeepsTheStreamInStep) {
  TestTree tree;
  const std::string first = "evil content", second = "good content";
  FileHeaderMessage evil = headerFor("../../etc/evil", first);
  const FileHeaderMessage good = headerFor("good.txt", second);
  BytesReader in(first + second, 5);
  auto refused = receiveFrom(tree, evil, in);
  ASSERT_FALSE(refused);
  auto accepted = receiveFrom(tree, good, in);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(tree.read("good.txt"), second);
  EXPECT_EQ(in.rest(), "");
}

TEST(ReceiveAndWriteFile, NegativeSizeIsRefusedWithoutReading) {
  TestTree tree;
  BytesReader in("next");
  auto got = receiveFrom(tree, {"f", -1, kT, sha256Hex("")}, in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "invalid file size -1");
  EXPECT_EQ(in.rest(), "next");
  EXPECT_FALSE(tree.exists("f"));
}

TEST(ReceiveAndWriteFile, ReplacesReadOnlyFileAndEmptyDirectory) {
  TestTree tree;
  tree.write("ro.txt", "old");
  ASSERT_EQ(::chmod(tree.at("ro.txt").c_str(), 0444), 0);
  tree.mkdir("was_dir");
  ASSERT_TRUE(receive(tree, headerFor("ro.txt", "new"), "new"));
  ASSERT_TRUE(receive(tree, headerFor("was_dir", "file now"), "file now"));
  EXPECT_EQ(tree.read("ro.txt"), "new");
  EXPECT_EQ(tree.read("was_dir"), "file now");
  EXPECT_THAT(tree.list(), ElementsAre("ro.txt", "was_dir"));
}

TEST(ReceiveAndWriteFile, NonEmptyDirectoryInTheWayFailsTheRename) {
  TestTree tree;
  tree.write("dir/inside", "i");
  auto got = receive(tree, headerFor("dir", "x"), "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "atomic file rename failed: Is a directory");
  EXPECT_THAT(tree.list(), ElementsAre("dir/", "dir/inside"));
}

TEST(ReceiveAndWriteFile, LinksNeverLeadOutside) {
  TestTree tree;
  TestTree::writeAbsolute(tree.outside() + "/passwd", "root:x:0:0");
  tree.symlink("docs", tree.outside());
  tree.symlink("planted.txt.velmor.tmp", tree.outside() + "/passwd");
  tree.symlink("final_link", tree.outside() + "/passwd");

  // A directory link in the middle of the path is refused.
  auto through = receive(tree, headerFor("docs/passwd", "owned"), "owned");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().text(), R"(path escapes target directory: "docs/passwd")");
  auto deeper = receive(tree, headerFor("docs/new/x", "owned"), "owned");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text(), R"(path escapes target directory: "docs/new/x")");

  // A link waiting at the temporary name is removed, not written through.
  ASSERT_TRUE(receive(tree, headerFor("planted.txt", "fine"), "fine"));
  EXPECT_EQ(tree.read("planted.txt"), "fine");

  // A link as the last element is itself replaced by the file; its target stays as it was.
  ASSERT_TRUE(receive(tree, headerFor("final_link", "mine"), "mine"));
  EXPECT_TRUE(S_ISREG(tree.status("final_link")->st_mode));
  EXPECT_EQ(tree.read("final_link"), "mine");

  EXPECT_EQ(TestTree::readAbsolute(tree.outside() + "/passwd"), "root:x:0:0");
  EXPECT_THAT(tree.list(), ElementsAre("docs", "final_link", "planted.txt"));
}

TEST(ReceiveAndWriteFile, NameIsTheClientsBytes) {
  TestTree tree;
  const std::string name = "caf\xc3\xa9 \xe2\x82\xac.txt";
  ASSERT_TRUE(receive(tree, headerFor(name, "x"), "x"));
  EXPECT_EQ(tree.read(name), "x");
}

}  // namespace
}  // namespace velmora::syncengine
