// Measures the engine's hot paths on this machine; run by hand, not a test.
//
//   syncengine_bench DIR   (DIR: an empty scratch directory on the disk to measure)
//
// Prints the throughput of receiving one 1 GiB file and 10,000 files of 16 KiB through one
// Destination from a socket pair, and the time of a plan over 100,000 unchanged files.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "protocol/digest.h"
#include "syncengine/destination.h"
#include "transport/socket_connection.h"

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the whole process (both threads of a receive), since wall time on a shared
// machine says little.
double CPUSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

std::string DigestOfRepeated(const std::vector<std::byte>& block, std::int64_t size) {
  protocol::SHA256 sha;
  for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block.size())) {
    sha.Update(std::span(block).first(std::min<std::size_t>(block.size(), size - done)));
  }
  return sha.FinishHex();
}

// Sends `count` files of `size` bytes (the same block repeated) and receives them.
void BenchReceive(const std::string& dir, int count, std::int64_t size) {
  auto pair = transport::MakeSocketPair();
  if (!pair) throw std::runtime_error(pair.error().Text());
  std::vector<std::byte> block(std::min<std::int64_t>(size, 1 << 20), std::byte{'v'});
  const std::string hash = DigestOfRepeated(block, size);
  std::jthread sender([&] {
    for (int i = 0; i < count; ++i) {
      for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block.size())) {
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - done);
        if (!pair->first->Write(std::span(block).first(static_cast<std::size_t>(n)))) return;
      }
    }
  });
  auto dest = syncengine::Destination::Open(dir);
  const auto start = Clock::now();
  const double cpu_start = CPUSeconds();
  for (int i = 0; i < count; ++i) {
    const protocol::FileHeaderMessage header{fmt::format("recv/f{:05}.bin", i), size,
                                             1'700'000'000'000'000'000, hash};
    syncengine::FileContent content(*pair->second, size);
    if (auto got = dest->ReceiveFile(header, content); !got) {
      throw std::runtime_error(got.error().Text());
    }
  }
  const double s = SecondsSince(start);
  fmt::print(
      "receive {} x {} bytes: {:.3f} s ({:.3f} s CPU, sender included), {:.0f} MB/s, {:.0f} "
      "files/s\n",
      count, size, s, CPUSeconds() - cpu_start,
      static_cast<double>(count) * static_cast<double>(size) / s / 1e6, count / s);
}

void BenchPlan(const std::string& dir) {
  constexpr int kDirs = 100, kPerDir = 1000;
  protocol::ManifestMessage manifest;
  for (int d = 0; d < kDirs; ++d) {
    const std::string sub = fmt::format("plan/d{:03}", d);
    std::filesystem::create_directories(dir + "/" + sub);
    manifest.directories.push_back(sub);
    for (int f = 0; f < kPerDir; ++f) {
      const std::string rel = fmt::format("{}/f{:04}", sub, f);
      std::FILE* file = std::fopen((dir + "/" + rel).c_str(), "w");
      std::fclose(file);
      const auto mtime = std::filesystem::last_write_time(dir + "/" + rel);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::file_clock::to_sys(mtime).time_since_epoch());
      manifest.files.push_back({rel, 0, ns.count(), ""});
    }
  }
  manifest.directories.push_back("plan");
  auto dest = syncengine::Destination::Open(dir + "/plan/..");
  const auto start = Clock::now();
  const double cpu_start = CPUSeconds();
  auto plan = dest->Plan(manifest, true);
  const double s = SecondsSince(start);
  fmt::print(
      "no-op plan over {} files: {:.3f} s ({:.3f} s CPU; up to date {}, to download {}, to delete "
      "{})\n",
      manifest.files.size(), s, CPUSeconds() - cpu_start, plan->up_to_date_count,
      plan->files_to_download.size(), plan->files_to_delete.size() + plan->dirs_to_delete.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: syncengine_bench SCRATCH_DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  BenchReceive(dir, 1, std::int64_t{1} << 30);
  BenchReceive(dir, 10'000, 16 * 1024);
  BenchPlan(dir);
  return 0;
}
