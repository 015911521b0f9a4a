#include "fakes/fake_relay.h"

#include <fmt/format.h>

#include <array>

#include "transport/relay.h"

namespace velmora::fakes {
namespace {

using SharedConnection = std::shared_ptr<transport::Connection>;

// The join line without its line feed, read byte by byte so that nothing after it is taken.
Result<std::string> readLine(transport::Connection& connection) {
  std::string line;
  for (;;) {
    std::byte byte{};
    auto got = connection.read(std::span(&byte, 1));
    if (!got) return fail(got.error());
    if (static_cast<char>(byte) == '\n') return line;
    line.push_back(static_cast<char>(byte));
  }
}

Result<void> writeText(transport::Connection& connection, std::string_view text) {
  return connection.write(std::as_bytes(std::span(text)));
}

// Copies until either side ends, then closes both so the opposite pump ends too.
void pump(transport::Connection& from, transport::Connection& to) {
  std::array<std::byte, 16 * 1024> buffer{};
  for (;;) {
    auto got = from.read(buffer);
    if (!got || !to.write(std::span(buffer.data(), *got))) break;
  }
  from.close();
  to.close();
}

struct JoinFields {
  std::string role, sync_key;
};

// The role and key of "VELMOR_RELAY_JOIN <role> <key> <password...>"; nothing for other lines.
std::optional<JoinFields> parseJoin(std::string_view line) {
  const std::string prefix = fmt::format("{} ", transport::kRelayJoinWord);
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  const auto role_end = line.find(' ');
  if (role_end == std::string_view::npos) return std::nullopt;
  JoinFields fields{std::string(line.substr(0, role_end)), {}};
  line.remove_prefix(role_end + 1);
  fields.sync_key = std::string(line.substr(0, line.find(' ')));
  return fields;
}

}  // namespace

Result<std::unique_ptr<FakeRelay>> FakeRelay::Start(std::string_view host) {
  auto listener = transport::TcpListener::Listen(fmt::format("{}:0", host));
  if (!listener) return fail(std::move(listener.error()));
  std::unique_ptr<FakeRelay> relay(new FakeRelay(std::move(*listener), host));
  relay->accept_thread_ = std::jthread([raw = relay.get()] { raw->acceptLoop(); });
  return relay;
}

FakeRelay::FakeRelay(transport::TcpListener listener, std::string_view host)
    : listener_(std::move(listener)), host_(host) {}

FakeRelay::~FakeRelay() {
  listener_.close();
  if (accept_thread_.joinable()) accept_thread_.join();
  std::list<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& connection : open_) connection->close();
    threads.swap(threads_);
  }
  changed_.notify_all();
  // No thread is added once stopping_ is set, so joining these is joining them all.
  threads.clear();
}

std::string FakeRelay::address() const {
  return fmt::format("{}:{}", host_, port());
}

void FakeRelay::setHostAnswers(std::vector<RelayAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
  next_answer_ = 0;
}

std::vector<std::string> FakeRelay::joinLines() const {
  std::lock_guard lock(mutex_);
  return join_lines_;
}

bool FakeRelay::waitForJoins(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return join_lines_.size() >= count; });
}

Result<std::unique_ptr<transport::Connection>> FakeRelay::joinAsClient(
    std::string_view sync_key, std::string_view password, std::chrono::milliseconds limit) {
  return transport::dialRelay({}, address(), "client", sync_key, limit, password);
}

void FakeRelay::acceptLoop() {
  for (;;) {
    auto accepted = listener_.accept();
    if (!accepted) {
      if (accepted.error().is(ErrorKind::closed)) return;
      continue;
    }
    spawn(SharedConnection(std::move(*accepted)));
  }
}

void FakeRelay::spawn(SharedConnection connection) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    connection->close();
    return;
  }
  open_.push_back(connection);
  threads_.emplace_back([this, connection] { serve(connection); });
}

void FakeRelay::serve(SharedConnection connection) {
  auto line = readLine(*connection);
  if (!line) return;
  const auto join = parseJoin(*line);
  {
    std::lock_guard lock(mutex_);
    join_lines_.push_back(*line);
  }
  changed_.notify_all();
  if (!join) {
    (void)writeText(*connection, "ERR bad join\n");
    connection->close();
  } else if (join->role == transport::kRelayHostRole) {
    serveHost(connection, join->sync_key);
  } else {
    serveClient(connection, join->sync_key);
  }
}

RelayAnswer FakeRelay::nextAnswer() {
  std::lock_guard lock(mutex_);
  const RelayAnswer answer = answers_.at(next_answer_);
  if (next_answer_ + 1 < answers_.size()) ++next_answer_;
  return answer;
}

void FakeRelay::serveHost(const SharedConnection& connection, const std::string& sync_key) {
  const RelayAnswer answer = nextAnswer();
  if (answer.silent) {
    // Hold the connection until the host gives up on the reply and closes it.
    std::array<std::byte, 256> sink{};
    while (connection->read(sink)) {
    }
    return;
  }
  if (!writeText(*connection, answer.bytes) || !answer.bytes.starts_with("OK")) {
    connection->close();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    waiting_hosts_[sync_key].push_back(connection);
  }
  changed_.notify_all();
}

void FakeRelay::serveClient(const SharedConnection& client, const std::string& sync_key) {
  SharedConnection host;
  {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return stopping_ || !waiting_hosts_[sync_key].empty(); });
    auto& waiting = waiting_hosts_[sync_key];
    if (!stopping_ && !waiting.empty()) {
      host = waiting.back();
      waiting.pop_back();
    }
  }
  if (!host) {
    (void)writeText(*client, "ERR no host waiting\n");
    client->close();
    return;
  }
  if (!writeText(*client, "OK\n")) {
    client->close();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    threads_.emplace_back([host, client] { pump(*host, *client); });
  }
  pump(*client, *host);
}

}  // namespace velmora::fakes
