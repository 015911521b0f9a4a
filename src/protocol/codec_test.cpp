/*
 * Checks how frames are read from and written to a byte stream, and how the records inside them
 * are encoded to and decoded from JSON. A frame is a four-byte big-endian length, one type byte
 * and the payload, and the length counts the type byte too. The helpers build frames by hand, so
 * the expected bytes do not come from the writer under test. Tables pair an input with the error
 * text it must give, where an empty text stands for success. Several tests also check what is left
 * in the stream afterwards, because the next frame can only be read if the previous one was
 * consumed to its exact end.
 */
#include "protocol/codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/memory_stream.h"

namespace velmora::protocol {
namespace {

using testing::BytesOf;
using testing::MemoryReader;
using testing::RecordingWriter;

// Each cast to std::byte keeps the low eight bits, so the most significant byte goes first: 65537
// becomes 00 01 00 01. The length is taken as given, which lets tests announce 0 or more bytes
// than follow.
std::vector<std::byte> Header(std::uint32_t length, std::uint8_t type) {
  return {std::byte(length >> 24), std::byte(length >> 16), std::byte(length >> 8),
          std::byte(length), std::byte(type)};
}

// The added one is the type byte: "abc" gives length 4 and nine bytes in all, and an empty payload
// gives length 1.
std::vector<std::byte> FrameBytes(std::uint8_t type, std::string_view payload) {
  auto out = Header(static_cast<std::uint32_t>(payload.size() + 1), type);
  const auto body = BytesOf(payload);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The first vector is taken by value, so a temporary is moved in and extended instead of copied
// when calls are nested.
std::vector<std::byte> Concat(std::vector<std::byte> a, const std::vector<std::byte>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReadFrameTest, AppliesLengthLimitsAfterTheHeader) {
  struct Case {
    std::uint32_t length;
    std::string_view error;  // empty: the frame is accepted
  };
  // Both bounds are tried on either side: 1 is the smallest length, since the type byte is
  // counted, and the maximum itself is still accepted. The largest 32-bit value must be compared
  // as unsigned; read as signed it would be -1.
  const Case cases[] = {
      {0, "invalid frame size: less than 1"},
      {1, ""},
      {2, ""},
      {kMaxFrameLength, ""},
      {kMaxFrameLength + 1, "frame size 67108865 exceeds max allowed 67108864"},
      {0xFFFFFFFF, "frame size 4294967295 exceeds max allowed 67108864"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Payload bytes only where the frame is accepted; a trailer shows nothing more is read.
    auto data = Header(c.length, 0x42);
    // The type byte is already in the header, so length 1 adds nothing and length 2 adds one byte.
    if (c.error.empty()) data.resize(data.size() + c.length - 1, std::byte{0x5a});
    // Taken before the trailer is added. For a refused length it is 5, the header alone, so the
    // position check at the end shows that reading stopped there.
    const std::size_t frame_end = data.size();
    data = Concat(data, BytesOf("NEXT"));
    MemoryReader reader(std::move(data), 1 << 20);

    const auto frame = ReadFrame(reader);
    if (c.error.empty()) {
      ASSERT_TRUE(frame) << frame.error().Text();
      EXPECT_EQ(frame->type, 0x42);
      EXPECT_EQ(frame->payload.size(), c.length - 1);
    } else {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().Text(), c.error);
    }
    EXPECT_EQ(reader.Position(), frame_end);
  }
}

// A caller may hold a peer to less than the reader's own limit (a hello before admission); the
// payload of a longer frame is then not read at all.
TEST(ReadFrameTest, ACallerMayAskForASmallerLimit) {
  constexpr std::uint32_t kSmall = 64 * 1024;
  // The limit is inclusive, as in the first two rows: 65536 passes and 65537 does not.
  const struct {
    std::uint32_t length;
    std::uint32_t limit;
    std::string_view error;  // empty: the frame is accepted
  } cases[] = {
      {kSmall, kSmall, ""},
      {kSmall + 1, kSmall, "frame size 65537 exceeds max allowed 65536"},
      // A limit above the reader's own is the reader's own.
      {kMaxFrameLength + 1, UINT32_MAX, "frame size 67108865 exceeds max allowed 67108864"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto data = Header(c.length, 0x01);
    // Blanks make a payload that passes the framing but holds no JSON value, so the same bytes
    // serve both the plain read and the JSON read below.
    if (c.error.empty()) data.resize(data.size() + c.length - 1, std::byte{' '});
    {
      MemoryReader reader(data);
      const auto frame = ReadFrame(reader, c.limit);
      ASSERT_EQ(frame.has_value(), c.error.empty());
      if (!frame) {
        // The refused frame has no payload in the data. Trying to read one would end in a
        // truncation error instead of this size text.
        EXPECT_EQ(frame.error().Text(), c.error);
      }
      EXPECT_EQ(reader.Position(), data.size());
    }
    MemoryReader reader(data);
    HelloMessage hello;
    // The same limit has to take effect through ReadJSON, with the same text. Where the length is
    // accepted, only the failure is checked, as its wording belongs to the parser.
    const auto read = ReadJSON(reader, MsgType::MsgHello, hello, c.limit);
    ASSERT_FALSE(read);  // white space alone is no JSON text
    if (!c.error.empty()) {
      EXPECT_EQ(read.error().Text(), c.error);
    }
  }
}

TEST(ReadFrameTest, ReadsFramesBackToBackThroughShortReads) {
  const auto data = Concat(FrameBytes(0x01, R"({"magic":"VELMOR01"})"), FrameBytes(0x07, ""));
  // With at most three bytes per read, even the five-byte header arrives in two pieces and has to
  // be put together.
  MemoryReader reader(data, 3);
  const auto first = ReadFrame(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, 0x01);
  EXPECT_EQ(first->payload, BytesOf(R"({"magic":"VELMOR01"})"));
  const auto second = ReadFrame(reader);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, 0x07);
  EXPECT_TRUE(second->payload.empty());
  // The second frame ended exactly at the end of the data, so a third read finds no header byte at
  // all and reports the end, not a cut.
  const auto end = ReadFrame(reader);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(ErrorKind::end_of_stream));
}

// The period 251 does not divide buffer sizes that are powers of two, so blocks that were swapped
// or repeated would show: offset 0 holds 0, but offset 65536 holds 25.
std::string Patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// A payload larger than the reader's first buffer step comes back byte for byte.
TEST(ReadFrameTest, ReadsLargePayloadsIntact) {
  const std::string payload = Patterned(300'001);
  // The payload size is no multiple of the 7,000-byte reads, so the last read spans the end of one
  // frame and the start of the next if the reader asks for too much. The second frame shows that
  // nothing was lost there.
  MemoryReader reader(Concat(FrameBytes(0x03, payload), FrameBytes(0x07, "")), 7'000);
  const auto frame = ReadFrame(reader);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, BytesOf(payload));
  const auto next = ReadFrame(reader);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->type, 0x07);
}

// Only a stream that ends exactly at a frame boundary is a clean end; the transfer loop relies
// on that to tell a finished client from a cut connection.
TEST(ReadFrameTest, TellsCleanEndFromTruncation) {
  const auto small = FrameBytes(0x05, "payload");
  const auto large = FrameBytes(0x03, Patterned(300'000));
  // The frame is held by reference to avoid copying the large one for each row; both vectors
  // outlive the table.
  struct Case {
    const std::vector<std::byte>& frame;
    std::size_t keep;
    ErrorKind kind;
  };
  // With a five-byte header, 1 and 4 cut inside it, 5 leaves a whole header without payload, and 6
  // leaves one of seven payload bytes. Only 0 is a frame boundary.
  const Case cases[] = {
      {small, 0, ErrorKind::end_of_stream},
      {small, 1, ErrorKind::unexpected_end},
      {small, 4, ErrorKind::unexpected_end},
      {small, 5, ErrorKind::unexpected_end},
      {small, 6, ErrorKind::unexpected_end},
      {small, small.size() - 1, ErrorKind::unexpected_end},
      // Cut exactly where the reader's buffer steps meet, and inside a later step.
      {large, 5 + 64 * 1024, ErrorKind::unexpected_end},
      {large, 5 + 128 * 1024, ErrorKind::unexpected_end},
      {large, large.size() - 1, ErrorKind::unexpected_end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    MemoryReader reader({c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(c.keep)});
    const auto frame = ReadFrame(reader);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(frame.error().Is(c.kind)) << frame.error().Text();
    // Asked separately because a cut that also matched end_of_stream would pass for a finished
    // client.
    if (c.kind == ErrorKind::unexpected_end) {
      EXPECT_FALSE(frame.error().Is(ErrorKind::end_of_stream));
    }
  }
}

TEST(ReadFrameTest, PassesOtherReadErrorsThrough) {
  // Fails on its first call, before a single byte, which is the place where an end of stream would
  // count as clean. The timeout must keep its kind and its text, without a prefix.
  struct TimingOut final : Reader {
    Result<std::size_t> Read(std::span<std::byte>) override {
      return Fail(Error("i/o timeout", ErrorKind::timeout));
    }
  } reader;
  const auto frame = ReadFrame(reader);
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().Is(ErrorKind::timeout));
  EXPECT_EQ(frame.error().Text(), "i/o timeout");
}

// Over TLS every write is a record: a small frame goes in one write; a large payload is passed
// on as it is, behind its header, rather than copied.
TEST(WriteFrameTest, WritesASmallFrameWholeAndALargeOneAfterItsHeader) {
  RecordingWriter writer;
  // Without a payload the frame is the header alone, with length 1 for the type byte.
  ASSERT_TRUE(WriteFrame(writer, MsgType::MsgTransferDone, {}));
  ASSERT_EQ(writer.writes.size(), 1u);
  EXPECT_EQ(writer.writes[0], Header(1, 0x07));

  writer.writes.clear();
  const auto payload = BytesOf("abc");
  ASSERT_TRUE(WriteFrame(writer, MsgType::MsgError, payload));
  ASSERT_EQ(writer.writes.size(), 1u);
  const std::span<const std::byte> whole(writer.writes[0]);
  ASSERT_EQ(whole.size(), 5 + payload.size());
  // Three payload bytes and the type byte make length 4.
  EXPECT_TRUE(std::ranges::equal(whole.first(5), Header(4, 0xFF)));
  EXPECT_TRUE(std::ranges::equal(whole.subspan(5), payload));

  writer.writes.clear();
  // At 64 KiB the payload counts as large: the header goes out first, announcing 65537, and the
  // payload follows as a second write.
  const std::vector<std::byte> large(64 * 1024, std::byte{'x'});
  ASSERT_TRUE(WriteFrame(writer, MsgType::MsgManifest, large));
  ASSERT_EQ(writer.writes.size(), 2u);
  EXPECT_EQ(writer.writes[0], Header(64 * 1024 + 1, 0x03));
  EXPECT_EQ(writer.writes[1], large);
}

TEST(WriteFrameTest, ReturnsTheWriteErrorUnchanged) {
  RecordingWriter writer;
  // Text, kind and errno value are each compared below, since callers can look at any of the
  // three.
  writer.failure = Error("broken pipe", ErrorKind::closed, EPIPE);
  const auto written = WriteFrame(writer, MsgType::MsgHello, BytesOf("{}"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "broken pipe");
  EXPECT_TRUE(written.error().Is(ErrorKind::closed));
  EXPECT_EQ(written.error().ErrnoValue(), EPIPE);
}

// A payload whose length does not fit the 32-bit field would put a wrapped length on the wire and
// desynchronise the peer. The address range is reserved but never touched.
TEST(WriteFrameTest, RefusesPayloadBeyondTheLengthField) {
  // The payload passed is one byte shorter than this, 4294967295 bytes. That number still fits 32
  // bits, but with the type byte added it becomes 2^32, which would wrap to 0.
  const std::size_t size = std::size_t{1} << 32;
  // PROT_NONE makes any access to the payload fault, so the refusal has to come from the size
  // alone. MAP_NORESERVE keeps 4 GiB from being set aside for it.
  void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  RecordingWriter writer;
  const auto written =
      WriteFrame(writer, MsgType::MsgManifest, {static_cast<const std::byte*>(region), size - 1});
  // Unmapped before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the range mapped.
  munmap(region, size);
  ASSERT_FALSE(written);
  EXPECT_TRUE(writer.writes.empty());
}

TEST(ReadJSONTest, ChecksErrorFramesThenTypeThenDecodes) {
  struct Case {
    std::vector<std::byte> stream;
    MsgType expected;
    std::string_view error;  // empty: decodes
  };
  // The rows follow the order of the checks. An error frame wins over the expected type, and is
  // reported as a remote error even when its payload cannot be decoded. A wrong type wins over the
  // payload, and only then can decoding fail.
  const Case cases[] = {
      {FrameBytes(0x01, R"({"client_name":"desk"})"), MsgType::MsgHello, ""},
      {FrameBytes(0xFF, R"({"message":"Host is busy"})"), MsgType::MsgHello,
       "remote error: Host is busy"},
      // An error frame is never handed out as a message, even where one is expected.
      {FrameBytes(0xFF, R"({"message":"x"})"), MsgType::MsgError, "remote error: x"},
      {FrameBytes(0xFF, "not json"), MsgType::MsgHello, "remote error: "},
      {FrameBytes(0xFF, ""), MsgType::MsgHello, "remote error: "},
      {FrameBytes(0x03, R"({"files":[]})"), MsgType::MsgHello,
       "unexpected message type 0x03, expected 0x01"},
      {FrameBytes(0xab, "{}"), MsgType::MsgFileHeader,
       "unexpected message type 0xab, expected 0x05"},
      {FrameBytes(0x01, ""), MsgType::MsgHello, "failed to unmarshal JSON: "},
      {FrameBytes(0x01, R"({"version":"1"})"), MsgType::MsgHello, "failed to unmarshal JSON: "},
      {Header(0, 0x01), MsgType::MsgHello, "invalid frame size: less than 1"},
  };
  for (const auto& c : cases) {
    MemoryReader reader(c.stream);
    // One record type serves all rows, also those that expect another message, because these must
    // fail before anything is decoded into it.
    HelloMessage hello;
    const auto read = ReadJSON(reader, c.expected, hello);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().Text();
      EXPECT_EQ(hello.client_name, "desk");
    } else {
      ASSERT_FALSE(read);
      // Only the start is compared, since the parser's own wording may follow the prefix.
      EXPECT_TRUE(read.error().Text().starts_with(c.error)) << read.error().Text();
    }
  }
}

// The payload is decoded from the stream as it arrives, across reads of any size, and the stream
// is left right behind it: the next frame reads as it should.
TEST(ReadJSONTest, DecodesThePayloadAsItArrivesAndStopsAtItsEnd) {
  ManifestMessage manifest;
  for (int i = 0; i < 3'000; ++i) {
    // The entries mix a two-byte character, characters that the encoder writes as six-character
    // escapes, and negative times. The hash is set for i = 0, 3, 6 and so on, and empty for the
    // others.
    manifest.files.push_back(
        {"caf\xC3\xA9/" + std::to_string(i) + "/<&>", i, -i, i % 3 ? "" : std::string(64, 'a')});
  }
  manifest.directories = {"caf\xC3\xA9"};
  const FileEntry header{"a/b", 3, 4, std::string(64, 'b')};
  const auto stream = Concat(
      Concat(Concat(FrameBytes(0x03, EncodeJSON(manifest)), FrameBytes(0x05, EncodeJSON(header))),
             FrameBytes(0x07, "ignored")),
      FrameBytes(0x06, EncodeJSON(FileAckMessage{"a/b", true, ""})));
  // Three bytes per read splits escapes and numbers between reads, 1,000 gives moderate pieces,
  // and SIZE_MAX sets no practical cap.
  for (const std::size_t chunk : {std::size_t{3}, std::size_t{1'000}, SIZE_MAX}) {
    SCOPED_TRACE(chunk);
    MemoryReader reader(stream, chunk);
    PackedManifest packed;
    const auto read = ReadJSON(reader, MsgType::MsgManifest, packed);
    ASSERT_TRUE(read) << read.error().Text();
    // The streamed result must equal packing the original record directly, whatever the read size
    // was.
    EXPECT_EQ(packed, Pack(manifest));

    // Header and payload are read in two steps here, the way a caller works that must see the type
    // before it can choose a record.
    const auto file = ReadFrameHeader(reader);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->type, 0x05);
    FileEntry decoded;
    ASSERT_TRUE(ReadJSONPayload(reader, *file, decoded));
    EXPECT_EQ(decoded, header);

    const auto done = ReadFrameHeader(reader);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->type, 0x07);
    // This frame carries seven payload bytes although its type needs none. If they were left in
    // the stream, the next header would be read from the middle of that text.
    ASSERT_TRUE(SkipPayload(reader, *done));

    const auto ack = ReadFrame(reader);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, 0x06);
  }
}

// A stream that ends inside a payload is reported as the cut it is, wherever it cuts the JSON
// text, never as a text that failed to decode.
TEST(ReadJSONTest, AStreamCutInsideThePayloadReportsTheCut) {
  // The text holds strings, a multi-byte character, a number, a null and nested lists, so the cuts
  // below fall inside each of these as well as between them.
  const auto manifest = FrameBytes(
      0x03, R"({"files":[{"rel_path":"café","size":12,"hash":"ab"},null],"directories":["d"]})");
  const auto error = FrameBytes(0xFF, R"({"message":"going away"})");
  // The error frame goes through the same call: when it is cut, the cut is reported and not a
  // remote error with half a message.
  for (const auto* frame : {&manifest, &error}) {
    // Starts at 6, a whole header and one payload byte, so that reading the header succeeds below,
    // and stops one byte short of the full frame.
    for (std::size_t keep = 6; keep < frame->size(); ++keep) {
      SCOPED_TRACE(keep);
      const std::vector<std::byte> cut(frame->begin(),
                                       frame->begin() + static_cast<std::ptrdiff_t>(keep));
      MemoryReader reader(cut, 2);
      PackedManifest packed;
      const auto read = ReadJSON(reader, MsgType::MsgManifest, packed);
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().Is(ErrorKind::unexpected_end)) << read.error().Text();

      // Skipping looks at no JSON, so it has to notice the missing bytes from the announced length
      // alone.
      MemoryReader skipped(cut, 2);
      const auto header = ReadFrameHeader(skipped);
      ASSERT_TRUE(header);
      const auto skip = SkipPayload(skipped, *header);
      ASSERT_FALSE(skip);
      EXPECT_TRUE(skip.error().Is(ErrorKind::unexpected_end));
    }
  }
}

TEST(ReadJSONTest, KeepsCleanEndOfStreamRecognisable) {
  MemoryReader reader(std::vector<std::byte>{});
  ManifestMessage manifest;
  // The kind has to survive the JSON layer too, or a caller using it could not tell a finished
  // peer from a failure.
  const auto read = ReadJSON(reader, MsgType::MsgManifest, manifest);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::end_of_stream));
}

TEST(JSONEncodingTest, WritesCompactFieldsInDeclaredOrder) {
  struct Case {
    std::string json;
    std::string_view expected;
  };
  const Case cases[] = {
      {EncodeJSON(AuthResponseMessage{.success = true, .target_folder = "/home/ana/Sync"}),
       R"({"success":true,"target_folder":"/home/ana/Sync"})"},
      {EncodeJSON(AuthResponseMessage{.error_message = "Invalid sync key or password"}),
       R"({"success":false,"error_message":"Invalid sync key or password"})"},
      {EncodeJSON(AuthResponseMessage{true, "", "C:\\Sync\\<A&B>", "pc"}),
       R"({"success":true,"target_folder":"C:\\Sync\\\u003cA\u0026B\u003e","host_name":"pc"})"},
      {EncodeJSON(HelloMessage{"VELMOR01", 1, "desk", "VMK-0000-1111-2222-3333", "ab"}),
       R"({"magic":"VELMOR01","version":1,"client_name":"desk","sync_key":"VMK-0000-1111-2222-3333","auth_proof":"ab"})"},
      {EncodeJSON(SyncPlanResponse{}),
       R"({"files_to_download":[],"files_to_delete":[],"dirs_to_delete":[],"dirs_to_create":[],"up_to_date_count":0,"total_bytes_need":0})"},
      {EncodeJSON(SyncPlanResponse{.files_to_download = {"a", "b/c"},
                                   .dirs_to_create = {"b"},
                                   .up_to_date_count = 3,
                                   .total_bytes_need = 12}),
       R"({"files_to_download":["a","b/c"],"files_to_delete":[],"dirs_to_delete":[],"dirs_to_create":["b"],"up_to_date_count":3,"total_bytes_need":12})"},
      {EncodeJSON(ManifestMessage{.files = {{"a", 1, -2, ""}}, .total_bytes = 1}),
       R"({"files":[{"rel_path":"a","size":1,"mod_time":-2,"hash":""}],"directories":[],"total_bytes":1})"},
      {EncodeJSON(FileAckMessage{.rel_path = "a", .success = true}),
       R"({"rel_path":"a","success":true})"},
      {EncodeJSON(FileAckMessage{.rel_path = "a", .error = "hash mismatch"}),
       R"({"rel_path":"a","success":false,"error":"hash mismatch"})"},
      {EncodeJSON(SummaryMessage{.success = true,
                                 .files_created = 2,
                                 .files_deleted = 1,
                                 .files_up_to_date = 4,
                                 .bytes_transferred = 10,
                                 .duration_seconds = 1.5}),
       R"({"success":true,"files_created":2,"files_updated":0,"files_deleted":1,"dirs_deleted":0,"files_up_to_date":4,"bytes_transferred":10,"duration_seconds":1.5})"},
      {EncodeJSON(ErrorMessage{"Host is busy: another sync session is in progress"}),
       R"({"message":"Host is busy: another sync session is in progress"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(JSONEncodingTest, WriteJSONFramesTheEncodedRecord) {
  RecordingWriter writer;
  const FileAckMessage ack{.rel_path = "dir/f.txt", .success = true};
  ASSERT_TRUE(WriteJSON(writer, MsgType::MsgFileAck, ack));
  // Reads back the recorded bytes as one stream, so the test holds however many writes the frame
  // was split into.
  MemoryReader reader(writer.All());
  FileAckMessage back;
  ASSERT_TRUE(ReadJSON(reader, MsgType::MsgFileAck, back));
  EXPECT_EQ(back, ack);
}

// Records with random contents: texts mix escapes, multi-byte characters and (when allowed)
// bytes that are not UTF-8; numbers cover the whole int64 range and arbitrary finite doubles.
class RecordGenerator {
 public:
  RecordGenerator(std::uint32_t seed, bool invalid_utf8) : rng_(seed), invalid_(invalid_utf8) {}

  std::string Text() {
    // The last piece is the six characters of an escape spelled out as plain text. It must come
    // back as those six characters, which fails if the encoder does not escape the backslash, as
    // the decoder would then return "A".
    static const std::string_view kPieces[] = {"a",
                                               "Z",
                                               "/",
                                               " ",
                                               "<",
                                               ">",
                                               "&",
                                               "\"",
                                               "\\",
                                               "\n",
                                               "\x01",
                                               "\x7f",
                                               "\xC3\xA9",
                                               "\xE2\x82\xAC",
                                               "\xF0\x9F\x98\x80",
                                               "\xE2\x80\xA8",
                                               "\\u0041"};
    // A byte that UTF-8 never uses, a lead byte without its continuation, an encoded surrogate and
    // a lone continuation byte. Neighbours may happen to join into a valid character, which does
    // no harm, as this mode checks only for stable output.
    static const std::string_view kInvalid[] = {"\xFF", "\xC3", "\xED\xA0\x80", "\x80"};
    std::string out;
    // Draws 0 to 11 pieces, so empty texts occur as well.
    for (int n = Pick(12); n > 0; --n) {
      if (invalid_ && Pick(6) == 0) {
        out += kInvalid[Pick(std::size(kInvalid))];
      } else {
        out += kPieces[Pick(std::size(kPieces))];
      }
    }
    return out;
  }
  std::int64_t Integer() {
    return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng_);
  }
  double Number() {
    // Random bits reach tiny and huge magnitudes that a uniform range would hardly give.
    // Infinities and NaN have no JSON form, so they are drawn again; they need an exponent of all
    // ones, about one draw in 2048.
    for (;;) {
      const auto bits = std::uniform_int_distribution<std::uint64_t>()(rng_);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  }
  bool Flag() { return Pick(2) == 1; }
  std::vector<std::string> Texts() {
    // Zero to three elements, so empty lists are covered.
    std::vector<std::string> out(Pick(4));
    for (auto& t : out) t = Text();
    return out;
  }
  // Members in braces are evaluated from left to right, so the draws happen in a fixed order and a
  // seed gives the same records again with the same standard library.
  FileEntry Entry() { return {Text(), Integer(), Integer(), Text()}; }

  HelloMessage Hello() { return {Text(), Integer(), Text(), Text(), Text()}; }
  AuthResponseMessage Auth() { return {Flag(), Text(), Text(), Text()}; }
  ManifestMessage Manifest() {
    ManifestMessage m;
    for (int n = Pick(4); n > 0; --n) m.files.push_back(Entry());
    m.directories = Texts();
    m.total_bytes = Integer();
    return m;
  }
  SyncPlanResponse Plan() { return {Texts(), Texts(), Texts(), Texts(), Integer(), Integer()}; }
  FileAckMessage Ack() { return {Text(), Flag(), Text()}; }
  SummaryMessage Summary() {
    return {Flag(),    Text(),    Integer(), Integer(), Integer(),
            Integer(), Integer(), Integer(), Number()};
  }
  ErrorMessage Error() { return {Text()}; }

 private:
  // Returns 0 to n - 1, usable directly as an index. n must be at least 1, because 0 would give a
  // range whose upper end lies below its lower end.
  int Pick(std::size_t n) {
    return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(rng_);
  }
  std::mt19937 rng_;
  bool invalid_;
};

// A failed ASSERT leaves only this helper, so the caller goes on with the next record. The JSON
// text is printed with a failure because the record itself is random.
template <class Message>
void CheckRoundTrip(const Message& original, bool exact) {
  const std::string json = EncodeJSON(original);
  Message decoded;
  const auto ok = DecodeJSON(BytesOf(json), decoded);
  ASSERT_TRUE(ok) << ok.error().Text() << "\n" << json;
  if (exact) {
    EXPECT_EQ(decoded, original) << json;
  } else {
    // Invalid bytes were replaced once; what came back is stable from here on.
    EXPECT_EQ(EncodeJSON(decoded), json);
  }
}

TEST(JSONRoundTripTest, GeneratedRecordsSurviveEncodeAndDecode) {
  for (const bool invalid : {false, true}) {
    // Fixed seeds make a failure repeatable: the trace gives the iteration, and the same records
    // come up on the next run.
    RecordGenerator gen(invalid ? 7 : 11, invalid);
    for (int i = 0; i < 300; ++i) {
      SCOPED_TRACE(i);
      const bool exact = !invalid;
      CheckRoundTrip(gen.Hello(), exact);
      CheckRoundTrip(gen.Auth(), exact);
      CheckRoundTrip(gen.Manifest(), exact);
      CheckRoundTrip(gen.Plan(), exact);
      CheckRoundTrip(gen.Entry(), exact);
      CheckRoundTrip(gen.Ack(), exact);
      CheckRoundTrip(gen.Summary(), exact);
      CheckRoundTrip(gen.Error(), exact);
    }
  }
}

}  // namespace
}  // namespace velmora::protocol
