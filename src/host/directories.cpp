/*
 * Builds a directory path from the top down by recursion: each call strips trailing slashes, looks
 * at what is there, has the missing parent made first and then calls mkdir. The first failure
 * passes unchanged through the outer calls, so its message names the component that failed.
 */
#include "host/directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace velmora::host {
namespace {

enum class Existing { none, directory, other };

Existing lookAt(const std::string& path) {
  struct stat st {};
  // Every stat failure counts as none; the parent check or the mkdir that follows then reports the
  // actual reason.
  if (::stat(path.c_str(), &st) != 0) return Existing::none;
  return S_ISDIR(st.st_mode) ? Existing::directory : Existing::other;
}

Result<void> createDirectories(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  switch (lookAt(path)) {
    case Existing::directory:
      return {};
    case Existing::other:
      return failWrap(Error::fromErrno(ENOTDIR), "mkdir {}", path);
    case Existing::none:
      break;
  }
  // "/a/b" recurses into "/a", whose only slash is at 0, so it stops there.
  if (const auto slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (auto parent = createDirectories(path.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    // Saved at once, since the stat in lookAt can overwrite errno.
    const int err = errno;
    // Another thread or process may have made it in the meantime; that is as good.
    if (err == EEXIST && lookAt(path) == Existing::directory) return {};
    return failWrap(Error::fromErrno(err), "mkdir {}", path);
  }
  return {};
}

}  // namespace

Result<void> CreateDirectories(const std::filesystem::path& path) {
  return createDirectories(path.string());
}

}  // namespace velmora::host
