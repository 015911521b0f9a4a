// A host serving one folder and a client that drives whole sync sessions against it, for
// end-to-end tests that break something in the middle of a session.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/host_config_json.h"
#include "protocol/messages.h"
#include "support/host_process.h"
#include "support/process_stats.h"
#include "support/test_client.h"

namespace velmora::testing {

inline constexpr const char* kSyncKey = "VMK-5D4C-3B2A-1908-F7E6";
inline constexpr const char* kSyncPassword = "correct horse";
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// A fixed modification time, well in the past, for every file a test sends.
inline constexpr std::int64_t kFileTime = 1'700'000'000 * kNsPerSecond;

std::string ReadWholeFile(const std::filesystem::path& path);

class SyncFixture : public ::testing::Test {
 protected:
  SyncFixture() : target_(dir_.Path() / "mirror") {}

  // Starts (or starts again) the host on one folder whose destination is target_.
  void StartHost(const std::string& server_url = kClosedServerURL);
  // An admitted client that has sent `manifest`; the plan it got is in plan_. It comes from the
  // loopback address `source`.
  TestClient BeginSession(const protocol::ManifestMessage& manifest,
                          std::string_view source = "127.0.0.1");
  // Sends one file whole and reads its acknowledgement.
  static protocol::FileAckMessage Transfer(TestClient& client, const protocol::FileEntry& header,
                                           std::string_view content);
  // Says the transfer is done, reads the summary and waits for the host to end the session.
  static protocol::SummaryMessage Finish(TestClient& client);
  // A whole session that sends `content` as `rel_path` and must succeed.
  void SyncOneFile(const std::string& rel_path, std::string_view content);
  // The folder's last_sync as saved in the configuration file.
  std::string SavedLastSync() const;
  // Waits until the host is back to `base` descriptors and threads (within a safety net); its
  // last reading.
  ProcessStats SettleTo(const ProcessStats& base);
  // The entries of `dir`, names only, sorted.
  static std::vector<std::string> EntriesOf(const std::filesystem::path& dir);

  TempDir dir_;
  std::filesystem::path target_;
  // Written into the configuration by the next StartHost when above 0: the folder's
  // keep_versions_days and the host's free_space_reserve_mib.
  std::int64_t keep_versions_days_ = 0;
  std::int64_t free_space_reserve_mib_ = 0;
  std::optional<HostProcess> host_;
  protocol::SyncPlanResponse plan_;
};

}  // namespace velmora::testing
