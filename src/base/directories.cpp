/*
 * Makes a directory by first making its parent, calling itself on ever shorter paths until one
 * exists or no parent is left to name. The public function only turns the path into a string for
 * that recursion.
 */
#include "base/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace velmora {
namespace {

enum class Existing { none, directory, other };

Existing LookAt(const std::string& path) {
  struct stat st {};
  // Any failure of stat counts as absent; the steps that follow then report the cause.
  if (::stat(path.c_str(), &st) != 0) return Existing::none;
  return S_ISDIR(st.st_mode) ? Existing::directory : Existing::other;
}

Result<void> CreateDirectories(std::string path, mode_t mode, NameFailedDirectory context) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  switch (LookAt(path)) {
    case Existing::directory:
      return {};
    case Existing::other:
      return FailWrap(Error::FromErrno(ENOTDIR), "{}", context(path));
    case Existing::none:
      break;
  }
  // A slash at index 0 means the parent is the root: for "/a" the recursion stops here.
  if (const auto slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (auto parent = CreateDirectories(path.substr(0, slash), mode, context); !parent) {
      return parent;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first, since LookAt calls stat, which may change errno.
    const int err = errno;
    // Another thread or process may have made it in the meantime; that is as good.
    if (err == EEXIST && LookAt(path) == Existing::directory) return {};
    return FailWrap(Error::FromErrno(err), "{}", context(path));
  }
  return {};
}

}  // namespace

std::string MkdirContext(const std::string& path) {
  return "mkdir " + path;
}

Result<void> CreateDirectories(const std::filesystem::path& path, mode_t mode,
                               NameFailedDirectory context) {
  return CreateDirectories(path.string(), mode, context);
}

}  // namespace velmora
