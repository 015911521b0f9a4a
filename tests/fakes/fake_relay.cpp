/*
 * Pairs host and client connections that name the same sync key and copies bytes between them. The
 * accept thread gives each connection its own thread, which reads one join line, records it and
 * branches on the role. A host is parked in waiting_hosts_ and its thread ends; a client's thread
 * takes a parked host, starts a second thread for one direction and pumps the other itself. All
 * shared state is guarded by mutex_, and changed_ announces new joins, newly parked hosts and
 * shutdown. Once stopping_ is set, no thread may be added.
 */
#include "fakes/fake_relay.h"

#include <fmt/format.h>

#include <array>

#include "transport/relay.h"

namespace velmora::fakes {
namespace {

using SharedConnection = std::shared_ptr<transport::Connection>;

// The join line without its line feed, read byte by byte so that nothing after it is taken.
Result<std::string> ReadLine(transport::Connection& connection) {
  std::string line;
  for (;;) {
    std::byte byte{};
    auto got = connection.Read(std::span(&byte, 1));
    if (!got) return Fail(got.error());
    if (static_cast<char>(byte) == '\n') return line;
    line.push_back(static_cast<char>(byte));
  }
}

Result<void> WriteText(transport::Connection& connection, std::string_view text) {
  return connection.Write(std::as_bytes(std::span(text)));
}

// Copies until either side ends, then closes both so the opposite pump ends too.
void Pump(transport::Connection& from, transport::Connection& to) {
  std::array<std::byte, 16 * 1024> buffer{};
  for (;;) {
    auto got = from.Read(buffer);
    // Only the bytes just read are passed on, not the whole buffer. A failed read and a failed
    // write end the copying alike.
    if (!got || !to.Write(std::span(buffer.data(), *got))) break;
  }
  from.Close();
  to.Close();
}

struct JoinFields {
  std::string role, sync_key;
};

// The role and key of "VELMOR_RELAY_JOIN <role> <key> <password...>"; nothing for other lines.
std::optional<JoinFields> ParseJoin(std::string_view line) {
  // The prefix includes the space, so a longer word that merely begins with the join word does not
  // match. "VELMOR_RELAY_JOIN client k1 pw" gives role "client" and key "k1"; the password is not
  // looked at.
  const std::string prefix = fmt::format("{} ", transport::kRelayJoinWord);
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const auto role_end = line.find(' ');
  if (role_end == std::string_view::npos) return std::nullopt;
  JoinFields fields{std::string(line.substr(0, role_end)), {}};
  line.remove_prefix(role_end + 1);
  // Without a further space find returns npos and the rest of the line becomes the key, so a join
  // with no password still parses.
  fields.sync_key = std::string(line.substr(0, line.find(' ')));
  return fields;
}

}  // namespace

Result<std::unique_ptr<FakeRelay>> FakeRelay::Start(std::string_view host) {
  auto listener = transport::TCPListener::Listen(fmt::format("{}:0", host));
  if (!listener) return Fail(std::move(listener.error()));
  std::unique_ptr<FakeRelay> relay(new FakeRelay(std::move(*listener), host));
  // Started only after construction is complete; the raw pointer stays valid because the
  // destructor joins this thread.
  relay->accept_thread_ = std::jthread([raw = relay.get()] { raw->AcceptLoop(); });
  return relay;
}

FakeRelay::FakeRelay(transport::TCPListener listener, std::string_view host)
    : listener_(std::move(listener)), host_(host) {}

FakeRelay::~FakeRelay() {
  // Closing the listener ends AcceptLoop, so after the join no new connection can reach Spawn.
  listener_.Close();
  if (accept_thread_.joinable()) accept_thread_.join();
  std::list<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Ends the reads that the connection threads and pumps are blocked in; without it the joins
    // below could wait forever.
    for (const auto& connection : open_) connection->Close();
    // The list is moved out so that the threads are joined without mutex_, which they may still
    // need in order to finish.
    threads.swap(threads_);
  }
  changed_.notify_all();
  // No thread is added once stopping_ is set, so joining these is joining them all.
  threads.clear();
}

std::string FakeRelay::Address() const {
  return fmt::format("{}:{}", host_, Port());
}

void FakeRelay::SetHostAnswers(std::vector<RelayAnswer> answers) {
  std::lock_guard lock(mutex_);
  // The list must not be empty, since NextAnswer reads an element for each host join.
  answers_ = std::move(answers);
  next_answer_ = 0;
}

std::vector<std::string> FakeRelay::JoinLines() const {
  std::lock_guard lock(mutex_);
  return join_lines_;
}

bool FakeRelay::WaitForJoins(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return join_lines_.size() >= count; });
}

Result<std::unique_ptr<transport::Connection>> FakeRelay::JoinAsClient(
    std::string_view sync_key, std::string_view password, std::chrono::milliseconds limit) {
  return transport::dialRelay({}, Address(), "client", sync_key, limit, password);
}

void FakeRelay::AcceptLoop() {
  for (;;) {
    auto accepted = listener_.Accept();
    if (!accepted) {
      // Only a closed listener ends the loop; after any other accept error it tries again.
      if (accepted.error().Is(ErrorKind::closed)) return;
      continue;
    }
    Spawn(SharedConnection(std::move(*accepted)));
  }
}

void FakeRelay::Spawn(SharedConnection connection) {
  std::lock_guard lock(mutex_);
  // Checked under the lock the destructor holds while it closes open_, so a connection is either
  // in that sweep or closed here.
  if (stopping_) {
    connection->Close();
    return;
  }
  open_.push_back(connection);
  threads_.emplace_back([this, connection] { Serve(connection); });
}

void FakeRelay::Serve(SharedConnection connection) {
  auto line = ReadLine(*connection);
  if (!line) return;
  const auto join = ParseJoin(*line);
  {
    std::lock_guard lock(mutex_);
    // Malformed lines are recorded too, and before any reply is written, so a peer that has its
    // reply finds its line in JoinLines().
    join_lines_.push_back(*line);
  }
  changed_.notify_all();
  if (!join) {
    (void)WriteText(*connection, "ERR bad join\n");
    connection->Close();
  } else if (join->role == transport::kRelayHostRole) {
    ServeHost(connection, join->sync_key);
  } else {
    ServeClient(connection, join->sync_key);
  }
}

RelayAnswer FakeRelay::NextAnswer() {
  std::lock_guard lock(mutex_);
  const RelayAnswer answer = answers_.at(next_answer_);
  // Stops at the last element: with answers A and B, three host joins get A, B, B.
  if (next_answer_ + 1 < answers_.size()) ++next_answer_;
  return answer;
}

void FakeRelay::ServeHost(const SharedConnection& connection, const std::string& sync_key) {
  const RelayAnswer answer = NextAnswer();
  if (answer.silent) {
    // Hold the connection until the host gives up on the reply and closes it.
    std::array<std::byte, 256> sink{};
    while (connection->Read(sink)) {
    }
    return;
  }
  if (!WriteText(*connection, answer.bytes) || !answer.bytes.starts_with("OK")) {
    connection->Close();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // This thread ends here, but the connection stays open because the shared pointers in
    // waiting_hosts_ and open_ keep it alive.
    waiting_hosts_[sync_key].push_back(connection);
  }
  changed_.notify_all();
}

void FakeRelay::ServeClient(const SharedConnection& client, const std::string& sync_key) {
  SharedConnection host;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return stopping_ || !waiting_hosts_[sync_key].empty(); });
    auto& waiting = waiting_hosts_[sync_key];
    if (!stopping_ && !waiting.empty()) {
      // The newest host is taken and removed, so no second client can be paired with it.
      host = waiting.back();
      waiting.pop_back();
    }
  }
  if (!host) {
    (void)WriteText(*client, "ERR no host waiting\n");
    client->Close();
    return;
  }
  // Sent before either pump starts, so the host's bytes cannot get ahead of the reply.
  if (!WriteText(*client, "OK\n")) {
    client->Close();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The destructor has already taken the thread list and closed both connections; a thread added
    // now would escape its join.
    if (stopping_) return;
    threads_.emplace_back([host, client] { Pump(*host, *client); });
  }
  // Runs on the client's own thread, while the thread just added copies from host to client.
  Pump(*client, *host);
}

}  // namespace velmora::fakes
