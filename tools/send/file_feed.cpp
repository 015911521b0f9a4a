/*
 * Prepares files on a worker thread, so that the next one can be ready when the caller asks. The
 * worker walks the list in order and puts each file on a queue of limited length; Next takes them
 * from the other end. mutex_ guards the queue and the finished flag, and changed_ signals in both
 * directions. A file that cannot be prepared still goes through the queue, carrying its error
 * text.
 */
#include "file_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "file_digest.h"
#include "local_scan.h"
#include "protocol/digest.h"

namespace velmora::send {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::string ErrnoText(int err) {
  return Error::FromErrno(err).Text();
}

}  // namespace

FileFeed::FileFeed(std::string root, std::vector<protocol::FileEntry> files, FeedSettings settings)
    : root_(std::move(root)), files_(std::move(files)), settings_(settings) {
  worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

FileFeed::~FileFeed() = default;

std::optional<PreparedFile> FileFeed::Next() {
  std::unique_lock lock(mutex_);
  // Files left in the queue are handed out even after the worker has finished; nullopt means that
  // it is done and the queue is empty.
  changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
  if (ready_.empty()) return std::nullopt;
  PreparedFile file = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return file;
}

void FileFeed::Run(std::stop_token stop) {
  for (const auto& entry : files_) {
    PreparedFile file = Prepare(entry);
    std::unique_lock lock(mutex_);
    // The file is prepared before there is room for it, so one more than `ahead` can be held at
    // once. `ahead` must be at least 1, or no file would ever be queued.
    if (!changed_.wait(lock, stop, [&] { return ready_.size() < settings_.ahead; })) return;
    ready_.push_back(std::move(file));
    changed_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

PreparedFile FileFeed::Prepare(const protocol::FileEntry& entry) const {
  PreparedFile file;
  file.header = entry;
  const std::string path = LocalPath(root_, entry.rel_path);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The status
  // is then taken from the open descriptor, so it describes the very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0) {
    file.error = "cannot open: " + ErrnoText(errno);
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.error = "no longer a regular file";
    return file;
  }
  file.header.size = st.st_size;
  file.header.mod_time =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;

  const auto size = static_cast<std::size_t>(st.st_size);
  if (size <= settings_.inline_limit) {
    std::vector<std::byte> content(size);
    const auto n = ReadFull(fd.Get(), content);
    if (!n) {
      file.error = "cannot read: " + n.error().Text();
      return file;
    }
    // A file that shrank since its status was taken is sent as it is now.
    content.resize(*n);
    file.header.size = static_cast<std::int64_t>(*n);
    protocol::SHA256 sha;
    sha.Update(content);
    file.header.hash = sha.FinishHex();
    file.content = std::move(content);
    return file;
  }

  if (entry.hash.empty() || entry.size != st.st_size) {
    auto digest = DigestFile(fd.Get(), size, settings_.read_buffer);
    if (!digest) {
      file.error = "cannot read: " + digest.error().Text();
      return file;
    }
    file.header.hash = std::move(*digest);
  }
  file.fd = std::move(fd);
  return file;
}

}  // namespace velmora::send
