#include "transport/relay.h"

#include <fmt/format.h>

#include "base/interruptible_sleep.h"
#include "base/strings.h"
#include "transport/tcp.h"

namespace velmora::transport {
namespace {

// Reads one byte at a time up to and including the first line feed. Taking more would swallow
// the start of the client's session stream, which may share a segment with the reply; one byte
// per read costs a few system calls once per join.
Result<std::string> ReadReplyLine(Reader& reader) {
  std::string line;
  for (;;) {
    std::byte byte{};
    auto got = reader.Read(std::span(&byte, 1));
    if (!got) return Fail(got.error());
    const char c = static_cast<char>(byte);
    if (c == '\n') return line;
    if (line.size() >= kMaxRelayReplyLine) {
      return Fail("reply line longer than {} bytes", kMaxRelayReplyLine);
    }
    line.push_back(c);
  }
}

}  // namespace

Result<void> ReadRelayAcceptance(Reader& reader) {
  auto reply = ReadReplyLine(reader);
  if (!reply) return FailWrap(std::move(reply.error()), "relay handshake response error");
  const std::string_view trimmed = TrimSpace(*reply);
  if (!trimmed.starts_with("OK")) return Fail("relay rejected connection: {}", trimmed);
  return {};
}

std::string RelayJoinLine(std::string_view role, std::string_view sync_key,
                          std::string_view password) {
  return fmt::format("{} {} {} {}\n", kRelayJoinWord, role, sync_key, password);
}

Result<std::unique_ptr<Connection>> dialRelay(std::stop_token cancel, std::string_view address,
                                              std::string_view role, std::string_view sync_key,
                                              std::chrono::milliseconds limit,
                                              std::string_view password) {
  auto dialled = DialTCP(address, limit, cancel);
  if (!dialled) return FailWrap(std::move(dialled.error()), "relay dial error");
  std::unique_ptr<Connection> connection = std::move(*dialled);
  // A relay that is slow to answer must not hold up a host that is ending; once joined, the
  // connection belongs to whoever serves it, and closing it is theirs.
  std::stop_callback close_on_cancel(cancel, [raw = connection.get()] { raw->Close(); });

  const std::string join = RelayJoinLine(role, sync_key, password);
  if (auto sent = connection->Write(std::as_bytes(std::span(join))); !sent) {
    connection->Close();
    return FailWrap(std::move(sent.error()), "failed to send relay handshake");
  }

  connection->SetDeadline(Clock::now() + limit);
  if (auto accepted = ReadRelayAcceptance(*connection); !accepted) {
    connection->Close();
    return Fail(std::move(accepted.error()));
  }
  // A joined connection may wait idle for its client for as long as the relay keeps it.
  connection->SetDeadline(std::nullopt);
  return connection;
}

void ConnectHostToRelay(std::stop_token cancel, std::string address, std::string sync_key,
                        std::string password, const RelayConnectionHandler& handler,
                        const RelayTimings& timings) {
  while (!cancel.stop_requested()) {
    auto joined =
        dialRelay(cancel, address, kRelayHostRole, sync_key, timings.join_limit, password);
    if (!joined) {
      // Nobody watches a relay task; the next attempt is the only remedy. Cancellation cuts the
      // pause short, which changes nothing for a host that is ending and lets the task end at
      // once.
      (void)SleepFor(cancel, timings.retry_pause);
      continue;
    }
    handler(std::move(*joined));
  }
}

}  // namespace velmora::transport
