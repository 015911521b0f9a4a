/*
 * Checks how a Destination receives a single file: the content goes from the stream into a
 * temporary file, is compared with the header's digest and is then renamed onto the target.
 * HeaderFor builds a header that matches its content, and a failing case spoils a field, the
 * stream or the tree. Receive puts a marker behind the content, so accepted and refused files
 * alike must use up exactly their own bytes. Cases that need a stream of their own shape call
 * ReceiveFrom directly. Each test builds its own TestTree, so no files pass from one test to
 * another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/strings.h"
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

// Nanoseconds, with digits down to the last place: a time cut to seconds or microseconds on its
// way to the file would fail the comparison.
constexpr std::int64_t kT = 1'700'000'000'123'456'789;
constexpr std::string_view kNextFrame = "<next frame>";

// The digits come out in lower case, and the receiver compares them as text; the upper-case case
// below depends on both.
std::string SHA256Hex(std::string_view text) {
  protocol::SHA256 sha;
  sha.Update(std::as_bytes(std::span(text)));
  return sha.FinishHex();
}

// Size is counted in bytes and the digest is taken from the same content, so the header is
// accepted as it stands; a test that wants a refusal alters a field or passes other content.
FileHeaderMessage HeaderFor(std::string rel, std::string_view content, std::int64_t mod_time = kT) {
  return {.rel_path = std::move(rel),
          .size = static_cast<std::int64_t>(content.size()),
          .mod_time = mod_time,
          .hash = SHA256Hex(content)};
}

// Receives the file of `header` from `in` as the session does: through its FileContent, which
// is drained afterwards whatever became of the file.
Result<void> ReceiveFrom(Destination& dest, const FileHeaderMessage& header, Reader& in) {
  FileContent content(in, header.size);
  // The result is held across the drain, so a test sees the error of the file itself, even where
  // the drain then meets the end of the stream too.
  auto received = dest.ReceiveFile(header, content);
  content.Drain();
  return received;
}

// Opens the destination anew for each file, so a second file in the same tree relies only on what
// is on disk.
Result<void> ReceiveFrom(const TestTree& tree, const FileHeaderMessage& header, Reader& in) {
  Destination dest = testing::OpenDestination(tree);
  return ReceiveFrom(dest, header, in);
}

// Receives `content` for `header` from a stream that carries the next frame after it, and
// checks that exactly the content was taken off the stream.
Result<void> Receive(const TestTree& tree, const FileHeaderMessage& header,
                     const std::string& content) {
  MemoryReader in(content + std::string(kNextFrame), 4096);
  auto result = ReceiveFrom(tree, header, in);
  // Checked before the result is known to be good or bad, so it holds for refusals as well. EXPECT
  // rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(in.Rest(), kNextFrame) << header.rel_path;
  return result;
}

TEST(ReceiveAndWriteFile, WritesContentTimeAndMode) {
  TestTree tree;
  tree.Write("docs/a.txt", "old content");
  const std::string content(1'300'000, 'z');  // more than one transfer buffer
  // The mask belongs to the whole process and decides the modes checked below. It is put back
  // before the first ASSERT, which would leave the test early and let the changed mask reach later
  // tests.
  const mode_t old_mask = ::umask(022);
  auto got = Receive(tree, HeaderFor("docs/a.txt", content), content);
  auto fresh = Receive(tree, HeaderFor("new/deeper/b.txt", "b"), "b");
  ::umask(old_mask);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(tree.Read("docs/a.txt"), content);
  EXPECT_EQ(tree.ModTimeNs("docs/a.txt"), kT);
  EXPECT_EQ(tree.Status("docs/a.txt")->st_mode & 07777, 0644u);
  // Parents that were missing are created on the way, here two levels, with 0755 under this mask.
  EXPECT_EQ(tree.Status("new/deeper")->st_mode & 07777, 0755u);
  EXPECT_THAT(tree.List(),
              ElementsAre("docs/", "docs/a.txt", "new/", "new/deeper/", "new/deeper/b.txt"));
}

TEST(ReceiveAndWriteFile, ReceivedFileIsUpToDateInTheNextPlan) {
  TestTree tree;
  const FileHeaderMessage header = HeaderFor("f.bin", "data");
  ASSERT_TRUE(Receive(tree, header, "data"));
  // Plan compares the header with what is on disk, so this fails if receiving left a size or time
  // that differs from the header's, and the file would be sent again in every session.
  auto plan = testing::OpenDestination(tree).Plan(
      {.files = {header}, .directories = {}, .total_bytes = 4}, true);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->up_to_date_count, 1);
  EXPECT_THAT(plan->files_to_download, IsEmpty());
}

TEST(ReceiveAndWriteFile, TimeOnlyWhenPositive) {
  // Zero and a negative value are the two sides of the limit: neither may be applied to the file.
  for (std::int64_t mod_time : {std::int64_t{0}, std::int64_t{-5}}) {
    TestTree tree;
    ASSERT_TRUE(Receive(tree, HeaderFor("f", "x", mod_time), "x"));
    EXPECT_GT(tree.ModTimeNs("f"), kT);  // the time of writing, which is after kT
  }
}

TEST(ReceiveAndWriteFile, EmptyFile) {
  TestTree tree;
  ASSERT_TRUE(Receive(tree, HeaderFor("empty", ""), ""));
  EXPECT_EQ(tree.Status("empty")->st_size, 0);

  // An empty file is not excused from the check: a header without a digest is refused, and the
  // message shows nothing after "expected" and then the SHA-256 of no bytes.
  FileHeaderMessage no_hash = HeaderFor("empty2", "");
  no_hash.hash.clear();
  auto got = Receive(tree, no_hash, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "checksum mismatch for empty2: expected , got "
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(tree.Exists("empty2"));
}

TEST(ReceiveAndWriteFile, FailuresLeaveTargetAndNoTemporaryFile) {
  const std::string hash_of_new = SHA256Hex("new!");
  // Each row sends the same four bytes, "new!", and differs in path or digest. The names with a
  // NUL are built with an explicit length, 7 and 8, since a plain literal would end at the NUL and
  // name the existing t.txt. "..t.txt" shows that a name merely beginning with two dots is refused
  // as well.
  const struct {
    std::string_view name;
    FileHeaderMessage header;
    std::string error;
  } cases[] = {
      {"digest differs",
       {"t.txt", 4, kT, SHA256Hex("else")},
       "checksum mismatch for t.txt: expected " + SHA256Hex("else") + ", got " + hash_of_new},
      {"upper-case digest",
       {"t.txt", 4, kT, ToUpperAscii(hash_of_new)},
       "checksum mismatch for t.txt: expected " + ToUpperAscii(hash_of_new) + ", got " +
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
    // A new tree for each row, so that what one refusal left behind could not hide in the next.
    TestTree tree;
    tree.Write("t.txt", "old", kT);
    auto got = Receive(tree, c.header, "new!");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
    // The only entry is the old file: neither a temporary file nor a newly made parent directory
    // remains.
    EXPECT_THAT(tree.List(), ElementsAre("t.txt"));
    EXPECT_EQ(tree.Read("t.txt"), "old");
    EXPECT_TRUE(std::filesystem::is_empty(tree.Outside()));
  }
}

TEST(ReceiveAndWriteFile, StreamEndingInsideTheContent) {
  TestTree tree;
  tree.Write("t.txt", "old");
  MemoryReader in("0123456789", 3);
  // The header promises 20 bytes and the stream has 10, which is where the "10/20" of the message
  // comes from. The error keeps its end_of_stream kind through the added text, so a caller can
  // tell a broken stream from a bad file.
  auto got = ReceiveFrom(tree, {"t.txt", 20, kT, SHA256Hex("x")}, in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "failed during file stream (copied 10/20 bytes): EOF");
  EXPECT_TRUE(got.error().Is(ErrorKind::end_of_stream));
  EXPECT_THAT(tree.List(), ElementsAre("t.txt"));
  EXPECT_EQ(tree.Read("t.txt"), "old");
}

TEST(ReceiveAndWriteFile, RefusedFileKeepsTheStreamInStep) {
  TestTree tree;
  const std::string first = "evil content", second = "good content";
  FileHeaderMessage evil = HeaderFor("../../etc/evil", first);
  const FileHeaderMessage good = HeaderFor("good.txt", second);
  MemoryReader in(first + second, 5);
  // The path is refused, yet the 12 bytes of its content must leave the stream; otherwise the next
  // file would begin with "evil content" and fail its digest.
  auto refused = ReceiveFrom(tree, evil, in);
  ASSERT_FALSE(refused);
  auto accepted = ReceiveFrom(tree, good, in);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(tree.Read("good.txt"), second);
  EXPECT_EQ(in.Rest(), "");
}

TEST(ReceiveAndWriteFile, NegativeSizeIsRefusedWithoutReading) {
  TestTree tree;
  MemoryReader in("next", 7);
  // With a size of -1 there is no content to skip, so neither the refusal nor the drain may take a
  // byte: "next" has to be whole afterwards.
  auto got = ReceiveFrom(tree, {"f", -1, kT, SHA256Hex("")}, in);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "invalid file size -1");
  EXPECT_EQ(in.Rest(), "next");
  EXPECT_FALSE(tree.Exists("f"));
}

TEST(ReceiveAndWriteFile, ReplacesReadOnlyFileAndEmptyDirectory) {
  TestTree tree;
  tree.Write("ro.txt", "old");
  // Renaming over a file needs write permission on its directory, not on the file, so 0444 does
  // not stop the replacement. Opening the old file for writing would.
  ASSERT_EQ(::chmod(tree.At("ro.txt").c_str(), 0444), 0);
  tree.Mkdir("was_dir");
  ASSERT_TRUE(Receive(tree, HeaderFor("ro.txt", "new"), "new"));
  // rename does not put a file over a directory, even an empty one, so the directory has to be
  // gone before the rename.
  ASSERT_TRUE(Receive(tree, HeaderFor("was_dir", "file now"), "file now"));
  EXPECT_EQ(tree.Read("ro.txt"), "new");
  EXPECT_EQ(tree.Read("was_dir"), "file now");
  EXPECT_THAT(tree.List(), ElementsAre("ro.txt", "was_dir"));
}

TEST(ReceiveAndWriteFile, NonEmptyDirectoryInTheWayFailsTheRename) {
  TestTree tree;
  tree.Write("dir/inside", "i");
  // The counterpart of the empty directory above: one with content is not cleared away, so the
  // rename meets it and fails, and the temporary file is removed again.
  auto got = Receive(tree, HeaderFor("dir", "x"), "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "atomic file rename failed: Is a directory");
  EXPECT_THAT(tree.List(), ElementsAre("dir/", "dir/inside"));
}

TEST(ReceiveAndWriteFile, LinksNeverLeadOutside) {
  TestTree tree;
  TestTree::WriteAbsolute(tree.Outside() + "/passwd", "root:x:0:0");
  tree.Symlink("docs", tree.Outside());
  // This is exactly the name TempNameFor gives for "planted.txt", so the link lies where the
  // temporary file is about to be created.
  tree.Symlink("planted.txt.velmor.tmp", tree.Outside() + "/passwd");
  tree.Symlink("final_link", tree.Outside() + "/passwd");

  // A directory link in the middle of the path is refused.
  auto through = Receive(tree, HeaderFor("docs/passwd", "owned"), "owned");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().Text(), R"(path escapes target directory: "docs/passwd")");
  // Here "new" does not exist behind the link either; creating missing parents must stop at the
  // link and not make the directory outside.
  auto deeper = Receive(tree, HeaderFor("docs/new/x", "owned"), "owned");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().Text(), R"(path escapes target directory: "docs/new/x")");

  // A link waiting at the temporary name is removed, not written through.
  ASSERT_TRUE(Receive(tree, HeaderFor("planted.txt", "fine"), "fine"));
  EXPECT_EQ(tree.Read("planted.txt"), "fine");

  // A link as the last element is itself replaced by the file; its target stays as it was.
  ASSERT_TRUE(Receive(tree, HeaderFor("final_link", "mine"), "mine"));
  // Reading the content back would give "mine" even if it had been written through the link, so
  // the type of the entry is checked too.
  EXPECT_TRUE(S_ISREG(tree.Status("final_link")->st_mode));
  EXPECT_EQ(tree.Read("final_link"), "mine");

  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/passwd"), "root:x:0:0");
  EXPECT_THAT(tree.List(), ElementsAre("docs", "final_link", "planted.txt"));
}

TEST(ReceiveAndWriteFile, NameIsTheClientsBytes) {
  TestTree tree;
  // Two-byte and three-byte UTF-8 characters and a space: the name on disk must be these same
  // bytes, with no conversion.
  const std::string name = "caf\xc3\xa9 \xe2\x82\xac.txt";
  ASSERT_TRUE(Receive(tree, HeaderFor(name, "x"), "x"));
  EXPECT_EQ(tree.Read(name), "x");
}

// A stream that, once half of it has been read, notes which entries the destination holds: the
// temporary file is there then.
class ListingMidway final : public Reader {
 public:
  ListingMidway(const TestTree& tree, std::string content)
      : tree_(tree), in_(std::move(content), 1) , half_(in_.Rest().size() / 2) {}
  Result<std::size_t> Read(std::span<std::byte> buf) override {
    // Compared for equality, so a read has to begin exactly at the halfway point for the listing
    // to be taken.
    if (in_.Position() == half_) midway = tree_.List();
    return in_.Read(buf);
  }
  std::vector<std::string> midway;

 private:
  const TestTree& tree_;
  // Has to be declared before half_, which is initialised from it; members are initialised in the
  // order of declaration.
  MemoryReader in_;
  std::size_t half_;
};

// Linux allows names of 255 bytes. The documented temporary name (the name and 11 bytes of
// suffix) fits up to 244; a longer name gets the short name of the same family. Names of
// several-byte characters show that the short name keeps whole characters, without which the
// walk would never see it again.
TEST(ReceiveAndWriteFile, NamesUpToTheSystemLimitGetATemporaryNameThatFits) {
  const std::string euro = "\xe2\x82\xac";
  std::string euros;
  while (euros.size() + euro.size() <= 255) euros += euro;
  // 244 + 11 = 255 just fits and 245 + 11 = 256 does not, so the first two rows stand on either
  // side of the switch. The euro signs fill the limit exactly, 85 characters of 3 bytes.
  const struct {
    std::string name;
    bool documented_temp_name;
  } cases[] = {
      {std::string(244, 'n'), true}, {std::string(245, 'n'), false},
      {std::string(250, 'n'), false}, {std::string(255, 'n'), false},
      {euros, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    TestTree tree;
    const std::string content = "content of a file with a long name";
    ListingMidway in(tree, content);
    auto got = ReceiveFrom(tree, HeaderFor("sub/" + c.name, content), in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(tree.Read("sub/" + c.name), content);
    EXPECT_THAT(tree.List(), ElementsAre("sub/", "sub/" + c.name));

    const std::string temp = c.documented_temp_name ? c.name + ".velmor.tmp"
                                                    : ShortTempNameFor(c.name);
    // Proves which temporary name was really used; after the rename nothing on disk would show it.
    EXPECT_THAT(in.midway, ElementsAre("sub/", "sub/" + temp));
    EXPECT_TRUE(IsTempName(temp));
    EXPECT_TRUE(IsValidUTF8(temp));
    EXPECT_LE(temp.size(), c.documented_temp_name ? 255u : kShortTempNameMaxBytes);
  }
}

TEST(ReceiveAndWriteFile, ANameLongerThanTheSystemAllowsIsRefusedBeforeItsContent) {
  TestTree tree;
  // The short temporary name of a 256-byte name would fit, so creating it could not bring out this
  // error; the target's own length has to be checked, or the failure would come only at the
  // rename.
  auto got = Receive(tree, HeaderFor(std::string(256, 'n'), "x"), "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "could not create temp file: File name too long");
  EXPECT_THAT(tree.List(), IsEmpty());
}

// The short temporary name is one of the family: a leftover under it is removed by the next
// walk, and a link planted there is replaced, never written through.
TEST(ReceiveAndWriteFile, ShortTemporaryNamesAreCleanedAndNeverFollowed) {
  // 250 bytes, so the documented name would need 261 and the short one is used.
  const std::string name = std::string(100, 'a') + std::string(150, 'b');
  TestTree tree;
  TestTree::WriteAbsolute(tree.Outside() + "/passwd", "root:x:0:0");
  tree.Symlink(ShortTempNameFor(name), tree.Outside() + "/passwd");
  ASSERT_TRUE(Receive(tree, HeaderFor(name, "mine"), "mine"));
  EXPECT_EQ(TestTree::ReadAbsolute(tree.Outside() + "/passwd"), "root:x:0:0");
  EXPECT_EQ(tree.Read(name), "mine");

  // Only the suffix marks the leftover, so the walk removes it in "sub/" although no target of
  // that name is there; the directory itself stays.
  tree.Write("sub/" + ShortTempNameFor(name), "half a file");
  (void)testing::OpenDestination(tree).Walk();
  EXPECT_THAT(tree.List(), ElementsAre(name, "sub/"));
}

}  // namespace
}  // namespace velmora::syncengine
