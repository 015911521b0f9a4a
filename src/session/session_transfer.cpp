#include "session/session_transfer.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "base/batched_stream.h"
#include "base/console.h"
#include "base/strings.h"
#include "protocol/codec.h"
#include "status/banners.h"
#include "syncengine/content_stream.h"
#include "syncengine/destination.h"
#include "syncengine/free_space.h"

namespace velmora::session {
namespace {

using protocol::MsgType;

struct Tally {
  std::int64_t files_received = 0;
  std::int64_t bytes_received = 0;
};

enum class LoopEnd { transfer_done, session_over };

// A file's content on its way to the destination, counted into the session's progress: one
// relaxed add per read, whatever the size of the buffer.
class CountingReader final : public Reader {
 public:
  CountingReader(Reader& stream, status::SessionProgress& progress)
      : stream_(stream), progress_(progress) {}

  Result<std::size_t> Read(std::span<std::byte> buf) override {
    auto read = stream_.Read(buf);
    if (read) progress_.BytesArrived(static_cast<std::int64_t>(*read));
    return read;
  }

 private:
  Reader& stream_;
  status::SessionProgress& progress_;
};

// Takes the session's progress off the host status however the transfer ends.
class ProgressShown {
 public:
  ProgressShown(status::HostStatus& status, std::shared_ptr<status::SessionProgress> progress)
      : status_(status), progress_(std::move(progress)) {}
  ~ProgressShown() { End(); }
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

  status::SessionProgress& operator*() const { return *progress_; }
  status::SessionProgress* operator->() const { return progress_.get(); }

  // Takes it off at once, so that a refresh asked for next shows the folder's time again.
  void End() {
    if (progress_) status_.EndSession(std::exchange(progress_, nullptr));
  }

 private:
  status::HostStatus& status_;
  std::shared_ptr<status::SessionProgress> progress_;
};

std::string LocalTime(std::chrono::system_clock::time_point when, std::string_view format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  return fmt::format(fmt::runtime(format), fmt::localtime(seconds));
}

void SendError(transport::Connection& connection, const Error& error) {
  // The session ends right after; a failed send changes nothing.
  (void)protocol::WriteJSON(connection, MsgType::MsgError, protocol::ErrorMessage{error.Text()});
}

// The frames of the transfer, up to its end; the acks are written to `stream` in order.
LoopEnd ReceiveFrames(BatchedStream& stream, syncengine::Destination& destination, Tally& tally,
                      status::SessionProgress& progress, AttemptRecord& attempt) {
  for (;;) {
    auto frame = protocol::ReadFrameHeader(stream);
    if (!frame) {
      if (frame.error().Is(ErrorKind::end_of_stream)) return LoopEnd::transfer_done;
      attempt.EndedEarly(frame.error().Text());
      return LoopEnd::session_over;
    }
    if (frame->type == static_cast<std::uint8_t>(MsgType::MsgTransferDone)) {
      // What it carries means nothing, but it is read: a connection closed with bytes unread
      // is reset, and the reset could overtake the summary.
      return protocol::SkipPayload(stream, *frame) ? LoopEnd::transfer_done : LoopEnd::session_over;
    }
    if (frame->type != static_cast<std::uint8_t>(MsgType::MsgFileHeader)) {
      attempt.EndedEarly(kReasonUnexpectedFrame);
      return LoopEnd::session_over;
    }
    protocol::FileHeaderMessage header;
    if (auto read = protocol::ReadJSONPayload(stream, *frame, header); !read) {
      attempt.EndedEarly(read.error().Text());
      return LoopEnd::session_over;
    }

    progress.FileStarted(header.rel_path);
    CountingReader counted(stream, progress);
    syncengine::FileContent content(counted, header.size);
    const auto received = destination.ReceiveFile(header, content);
    // Whatever became of the file, the next frame starts after its content.
    content.Drain();
    progress.FileDone();
    protocol::FileAckMessage ack{header.rel_path, received.has_value(), ""};
    if (received) {
      ++tally.files_received;
      tally.bytes_received += header.size;
    } else {
      ack.error = received.error().Text();
      attempt.FileFailed(header.rel_path, ack.error);
    }
    if (auto written = protocol::WriteJSON(stream, MsgType::MsgFileAck, ack); !written) {
      attempt.EndedEarly(written.error().Text());
      return LoopEnd::session_over;
    }
    if (const auto& broken = content.StreamFailure()) {
      // The transport ended the stream cleanly inside the content: nothing more will come, and
      // the transfer counts as complete. A stream that broke off otherwise (a time-out, a cut
      // inside a TLS record) has lost its place: the next bytes would be read as a frame header.
      if (broken->Is(ErrorKind::end_of_stream)) return LoopEnd::transfer_done;
      attempt.EndedEarly(broken->Text());
      return LoopEnd::session_over;
    }
  }
}

// Receives files until the client says it is done or its stream ends cleanly. The acks go out
// together whenever the files already received are worked off (see BatchedStream), in order.
LoopEnd ReceiveFiles(transport::Connection& connection, syncengine::Destination& destination,
                     Tally& tally, status::SessionProgress& progress, AttemptRecord& attempt) {
  BatchedStream stream(connection, connection);
  const LoopEnd end = ReceiveFrames(stream, destination, tally, progress, attempt);
  // Acks already earned go out even when the session ends on a broken frame, as they would have
  // one by one.
  if (auto flushed = stream.Flush(); !flushed) {
    if (end == LoopEnd::transfer_done) attempt.EndedEarly(flushed.error().Text());
    return LoopEnd::session_over;
  }
  return end;
}

// Refuses a plan that the destination's file system cannot hold, before anything is changed. The
// sum of the sizes to receive counts, without what the files they replace would free: with
// versions kept nothing is freed, and a replaced file needs room for its new copy beside it
// until the rename anyway.
Result<void> CheckRoom(const syncengine::Destination& destination,
                       const protocol::SyncPlanResponse& plan, std::int64_t reserve_mib,
                       std::string_view shown_path) {
  const auto space = destination.Space();
  if (!space) return {};  // not knowing the room is no reason to refuse
  return syncengine::CheckRoomFor(plan.total_bytes_need, *space, reserve_mib, shown_path);
}

// Stamps the folder's last sync and saves the configuration; a failed save is not reported.
// The folder is found again by its key because the window, or an edit of the file, may have
// changed the list meanwhile; a folder removed during the session has nothing left to stamp.
void RecordLastSync(config::SharedConfig& config, const std::string& sync_key,
                    const std::string& stamp) {
  (void)config.UpdateAndSave([&](config::HostConfig& record) -> Result<void> {
    if (auto* folder = record.FindFolder(sync_key)) folder->last_sync = stamp;
    return {};
  });
}

// Reads the manifest while the destination is walked, and compares the two. A plan the
// destination's file system cannot hold is refused, and so is any plan while a restore holds the
// folder (`locked` false: refused only once the manifest is in, so that the client reads the
// answer). Nothing when the manifest could not be read. The manifest and the walk are let go of
// here, before any file comes: a session holds them only while it plans.
std::optional<Result<protocol::SyncPlanResponse>> ReadManifestAndPlan(
    transport::Connection& connection, syncengine::Destination& destination, bool locked,
    const config::SharedConfig& config, const config::FolderEntry& folder) {
  // The destination is walked while the client walks its folder and sends the manifest: on a
  // large folder the two walks take about as long as each other, and the session waits for
  // the later one only. The walker touches nothing but the destination, which nothing else
  // uses until it is joined.
  protocol::PackedManifest manifest;
  syncengine::LocalTree local_tree;
  {
    std::jthread walker;
    if (locked) walker = std::jthread([&] { local_tree = destination.Walk(); });
    if (!protocol::ReadJSON(connection, MsgType::MsgManifest, manifest)) return std::nullopt;
  }
  using Planned = Result<protocol::SyncPlanResponse>;
  if (!locked) return Planned(Fail(Error(std::string(kFolderInUseText))));
  const config::HostConfig settings = config.Snapshot();
  Planned plan = destination.Plan(manifest, local_tree, settings.allow_delete);
  if (!plan) return plan;
  if (auto room = CheckRoom(destination, *plan, settings.free_space_reserve_mib,
                            folder.target_folder);
      !room) {
    return Planned(Fail(std::move(room.error())));
  }
  return plan;
}

}  // namespace

std::string_view TransportName(std::string_view remote_address,
                               std::string_view relay_server_address) {
  return ConnectionLabel(remote_address, relay_server_address) == kRelayLabel ? "Relay"
                                                                               : "Direct";
}

std::string_view ConnectionLabel(std::string_view remote_address,
                                 std::string_view relay_server_address) {
  const auto colon = relay_server_address.rfind(':');
  const std::string_view relay_ip = relay_server_address.substr(0, colon);
  if (!relay_ip.empty() && remote_address.find(relay_ip) != std::string_view::npos) {
    return kRelayLabel;
  }
  return kDirectLabel;
}

void RunTransfer(transport::Connection& connection, SessionServices& services,
                 Admission& admission, AttemptRecord& attempt) {
  const config::FolderEntry& folder = admission.folder;
  const std::string_view label =
      ConnectionLabel(admission.remote_address, services.relay_server_address);
  services.status->UpdateHostStatusBanner(
      status::SyncingBanner(kVersionText, folder.name, admission.client_name, label));
  ProgressShown progress(
      *services.status,
      services.status->BeginSession(
          folder.sync_key, folder.name, admission.client_name,
          std::string(TransportName(admission.remote_address, services.relay_server_address))));
  history::SessionRecord& record = attempt.Record();
  record.folder_key = folder.sync_key;
  record.folder_name = folder.name;
  record.client_name = admission.client_name;
  // Until the transfer says otherwise, it has ended early.
  attempt.EndedEarly(kReasonConnectionLost);

  syncengine::Destination& destination = admission.destination;
  syncengine::DeletionCounts deleted;
  std::int64_t up_to_date = 0;
  destination.KeepVersions(folder.keep_versions_days > 0);
  // A restore by velmora-folders must not change the folder under the session, nor the session
  // under the restore.
  const bool locked = destination.Lock().has_value();
  {
    auto plan = ReadManifestAndPlan(connection, destination, locked, *services.config, folder);
    if (!plan) {
      attempt.EndedEarly(kReasonNoManifest);
      return;
    }
    if (!*plan) {
      SendError(connection, plan->error());
      attempt.EndedEarly(plan->error().Text());
      return;
    }
    if (auto sent = protocol::WriteJSON(connection, MsgType::MsgSyncPlan, **plan); !sent) {
      attempt.EndedEarly(sent.error().Text());
      return;
    }
    progress->Planned(static_cast<std::int64_t>((*plan)->files_to_download.size()),
                      (*plan)->total_bytes_need,
                      static_cast<std::int64_t>((*plan)->files_to_delete.size()));

    // The client may already be sending its first file; its bytes wait in the connection.
    deleted = destination.ApplyDeletions(**plan);
    record.files_deleted = deleted.files_deleted;
    (void)destination.CreateDirectories((*plan)->dirs_to_create);
    up_to_date = (*plan)->up_to_date_count;
  }  // the plan's lists go too: a long transfer holds only its count

  Tally tally;
  const LoopEnd end = ReceiveFiles(connection, destination, tally, *progress, attempt);
  record.files_received = tally.files_received;
  record.bytes = tally.bytes_received;
  if (end == LoopEnd::session_over) return;

  const double duration =
      std::chrono::duration<double>(transport::Clock::now() - admission.started).count();
  protocol::SummaryMessage summary;
  summary.success = true;
  summary.files_created = tally.files_received;
  summary.files_deleted = deleted.files_deleted;
  summary.dirs_deleted = deleted.dirs_deleted;
  summary.files_up_to_date = up_to_date;
  summary.bytes_transferred = tally.bytes_received;
  summary.duration_seconds = duration;
  // What the summary reports as received must survive a power cut from here on.
  if (auto flushed = destination.Flush(); !flushed) {
    summary.success = false;
    summary.error_message =
        Error::Wrap("the received files may not be on disk", flushed.error()).Text();
  }
  // After a clean end of the stream this send fails; the sync is still recorded below.
  (void)protocol::WriteJSON(connection, MsgType::MsgSummary, summary);
  attempt.SummarySent(summary.error_message);

  const auto now = std::chrono::system_clock::now();
  RecordLastSync(*services.config, folder.sync_key, LocalTime(now, "{:%Y-%m-%d %H:%M:%S}"));
  progress.End();
  services.status->RequestFolderRefresh();
  const std::string clock = LocalTime(now, "{:%H:%M:%S}");
  services.status->UpdateHostStatusBanner(status::LastSyncBanner(kVersionText, clock, label));
  WriteOut(services.console,
           fmt::format("[{}] [Success] Sync for folder {} completed from {} (Transferred {} files, "
                       "{:.2f}s)\n",
                       clock, Quote(folder.name), admission.remote_address, tally.files_received,
                       duration));
}

}  // namespace velmora::session
