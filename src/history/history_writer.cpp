/*
 * Turns session records into lines at the end of the history file. Record puts them on a queue
 * under the mutex; the writer's thread takes them off in order and passes each to AppendRecord,
 * which rotates the file if need be, opens it and writes the line. Two running counts, queued and
 * handled, let WaitUntilWritten tell when the earlier records are done.
 */
#include "history/history_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/console.h"
#include "base/directories.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "history/record_json.h"

namespace velmora::history {
namespace {

Result<UniqueFd> OpenForAppend(const std::filesystem::path& path) {
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); });
  if (fd < 0) return FailWrap(Error::FromErrno(errno), "could not open {}", path.string());
  return UniqueFd(fd);
}

}  // namespace

Result<void> AppendRecord(const std::filesystem::path& path, const SessionRecord& record,
                          std::uintmax_t rotate_at) {
  std::string line = EncodeRecord(record);
  line += '\n';
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A missing file sets the error and an empty one has nothing to keep, so neither rotates.
  // Filling the file exactly is allowed: with a limit of 100, 80 bytes take a 20-byte line as they
  // are, but a 21-byte line rotates first.
  if (!error && size > 0 && size + line.size() > rotate_at) {
    if (::rename(path.c_str(), RotatedPathFor(path).c_str()) != 0) {
      return FailWrap(Error::FromErrno(errno), "could not rotate {}", path.string());
    }
  }
  auto file = OpenForAppend(path);
  if (!file && file.error().ErrnoValue() == ENOENT) {
    // The configuration's directory is made at its first save, which may not have happened.
    if (auto made = CreateDirectories(path.parent_path(), 0700); !made) return Fail(made.error());
    file = OpenForAppend(path);
  }
  if (!file) return Fail(file.error());
  // One write of the whole line: with O_APPEND a reader never sees two records interleaved.
  if (auto written = WriteAll(file->Get(), line); !written) {
    return FailWrap(written.error(), "could not write {}", path.string());
  }
  return {};
}

HistoryWriter::HistoryWriter(std::filesystem::path path, std::uintmax_t rotate_at)
    : path_(std::move(path)),
      rotate_at_(rotate_at),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

HistoryWriter::~HistoryWriter() {
  thread_.request_stop();
  thread_.join();
}

void HistoryWriter::Record(SessionRecord record) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(record));
    ++queued_;
  }
  wake_.notify_one();
}

void HistoryWriter::WaitUntilWritten() {
  std::unique_lock lock(mutex_);
  // Fixed at the call, so records queued meanwhile do not prolong the wait.
  const std::uint64_t target = queued_;
  written_.wait(lock, [&] { return handled_ >= target; });
}

void HistoryWriter::Run(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Once a stop is requested this no longer blocks, so the loop keeps draining until the queue
    // is empty.
    wake_.wait(lock, stop, [&] { return !queue_.empty(); });
    // At the stop the queue is still written out: those sessions happened.
    if (queue_.empty()) return;
    SessionRecord record = std::move(queue_.front());
    queue_.pop_front();
    // Record takes the same mutex, so the disk work is done without it.
    lock.unlock();
    if (auto appended = AppendRecord(path_, record, rotate_at_); !appended) {
      WriteOut(stderr, fmt::format("Could not record the session in the history: {}\n",
                                   appended.error().Text()));
    }
    lock.lock();
    // Counted after a failure too; otherwise WaitUntilWritten would never return.
    ++handled_;
    written_.notify_all();
  }
}

}  // namespace velmora::history
