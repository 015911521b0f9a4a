// Measures what a session costs on top of the sync engine while it receives: the frames, the
// acks, the progress it keeps and its history record. Run by hand, not a test; made for
// instruction counts:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null build/bench/session_receive_bench DIR
//
// (DIR: an empty scratch directory.) Receives 2,000 files of 16 KiB and one of 64 MiB through
// RunTransfer from a socket pair, the client on a second thread, and prints the CPU seconds.
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/host_config.h"
#include "history/history_writer.h"
#include "protocol/codec.h"
#include "protocol/digest.h"
#include "session/session.h"
#include "session/session_admission.h"
#include "session/session_transfer.h"
#include "status/status.h"
#include "syncengine/destination.h"
#include "transport/socket_connection.h"

namespace {

using namespace velmora;
using protocol::MsgType;

constexpr std::int64_t kFileTime = 1'700'000'000'000'000'000;

protocol::FileEntry EntryFor(std::string rel_path, const std::string& content) {
  protocol::SHA256 sha;
  sha.Update(std::as_bytes(std::span(content)));
  return {std::move(rel_path), static_cast<std::int64_t>(content.size()), kFileTime,
          sha.FinishHex()};
}

// The client's side of one session: manifest, plan, every file, done, summary.
void SendAll(transport::Connection& client, const std::vector<protocol::FileEntry>& files,
             const std::vector<const std::string*>& contents) {
  protocol::ManifestMessage manifest;
  manifest.files = files;
  for (const auto& file : files) manifest.total_bytes += file.size;
  if (!protocol::WriteJSON(client, MsgType::MsgManifest, manifest)) return;
  protocol::SyncPlanResponse plan;
  if (!protocol::ReadJSON(client, MsgType::MsgSyncPlan, plan)) return;
  // The acks are read on another thread, as a client that streams its files does.
  std::jthread acks([&] {
    protocol::FileAckMessage ack;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!protocol::ReadJSON(client, MsgType::MsgFileAck, ack)) return;
    }
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!protocol::WriteJSON(client, MsgType::MsgFileHeader, files[i])) return;
    if (!client.Write(std::as_bytes(std::span(*contents[i])))) return;
  }
  acks.join();
  (void)protocol::WriteFrame(client, MsgType::MsgTransferDone, {});
  protocol::SummaryMessage summary;
  (void)protocol::ReadJSON(client, MsgType::MsgSummary, summary);
}

void BenchSession(const std::filesystem::path& dir, std::string_view name, int count,
                  std::size_t size) {
  const auto target = dir / std::string(name);
  std::filesystem::create_directories(target);
  config::HostConfig settings;
  settings.folders.push_back({.name = "Bench",
                              .sync_key = "VMK-BENC-HBEN-CHBE-NCH0",
                              .target_folder = target.string(),
                              .last_sync = "Never",
                              .password = "bench"});
  config::SharedConfig config(settings, dir / "host-config.json");
  status::HostStatus status;
  history::HistoryWriter history(dir / "host-history.jsonl");
  session::SessionServices services;
  services.config = &config;
  services.status = &status;
  services.history = &history;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> console{std::tmpfile(), &std::fclose};
  services.console = console.get();

  const std::string content(size, 'v');
  std::vector<protocol::FileEntry> files;
  std::vector<const std::string*> contents;
  const protocol::FileEntry one = EntryFor("f", content);
  for (int i = 0; i < count; ++i) {
    protocol::FileEntry entry = one;
    entry.rel_path = fmt::format("f{:05}", i);
    files.push_back(std::move(entry));
    contents.push_back(&content);
  }

  auto pair = transport::MakeSocketPair();
  if (!pair) throw std::runtime_error(pair.error().Text());
  auto destination = syncengine::Destination::Open(target.string());
  if (!destination) throw std::runtime_error(destination.error().Text());
  session::Admission admission{*services.slots.TryClaim(settings.folders[0].sync_key, target),
                               settings.folders[0],
                               "bench",
                               "127.0.0.1:1",
                               transport::Clock::now(),
                               std::move(*destination)};
  const double cpu_start = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  std::jthread client([&] { SendAll(*pair->second, files, contents); });
  {
    session::AttemptRecord attempt(&history, admission.remote_address, "Direct");
    session::RunTransfer(*pair->first, services, admission, attempt);
  }
  pair->first->Close();
  client.join();
  const double cpu = static_cast<double>(std::clock()) / CLOCKS_PER_SEC - cpu_start;
  fmt::print("{}: {} files of {} bytes, {:.2f} CPU s\n", name, count, size, cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: session_receive_bench SCRATCH_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  BenchSession(dir, "small", 2000, 16 * 1024);
  BenchSession(dir, "big", 1, 64 * 1024 * 1024);
  return 0;
}
