// Times the decoding of one manifest of 100,000 files, the largest JSON text a session reads;
// run by hand, not a test.
//
//   manifest_decode_bench [ROUNDS]
//
// Prints the best and the median time of one decode over ROUNDS rounds (default 20). CPU time
// of the process is used, since wall time on a shared machine says little.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace {

using namespace velmora;

double CPUSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// A manifest shaped like a real tree: 100 directories of 1,000 files with hashes and times.
std::string ManifestText() {
  protocol::ManifestMessage manifest;
  for (int d = 0; d < 100; ++d) {
    const std::string dir = fmt::format("photos/2024/album-{:03}", d);
    manifest.directories.push_back(dir);
    for (int f = 0; f < 1000; ++f) {
      manifest.files.push_back({fmt::format("{}/IMG_{:05}.jpg", dir, f), 1'000'000 + f,
                                1'700'000'000'000'000'000 + f,
                                std::string(64, "0123456789abcdef"[f % 16])});
      manifest.total_bytes += 1'000'000 + f;
    }
  }
  return protocol::EncodeJSON(manifest);
}

// Decodes `text` into a fresh Manifest `rounds` times and returns the CPU times, sorted.
template <class Manifest>
std::vector<double> TimeDecoding(std::span<const std::byte> bytes, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    Manifest decoded;
    const double start = CPUSeconds();
    if (auto ok = protocol::DecodeJSON(bytes, decoded); !ok || decoded.files.size() != 100'000) {
      fmt::print(stderr, "decode failed\n");
      std::exit(1);
    }
    times.push_back(CPUSeconds() - start);
  }
  std::ranges::sort(times);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string text = ManifestText();
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  // The records the messages module defines, and the packed form the host keeps.
  const auto full = TimeDecoding<protocol::ManifestMessage>(bytes, rounds);
  const auto packed = TimeDecoding<protocol::PackedManifest>(bytes, rounds);
  fmt::print("manifest of 100,000 files, {:.1f} MB\n", static_cast<double>(text.size()) / 1e6);
  fmt::print("  into ManifestMessage: best {:.1f} ms, median {:.1f} ms\n", full.front() * 1e3,
             full[full.size() / 2] * 1e3);
  fmt::print("  into PackedManifest:  best {:.1f} ms, median {:.1f} ms\n", packed.front() * 1e3,
             packed[packed.size() / 2] * 1e3);
  return 0;
}
