/*
 * Reduces stat results to the fields that are compared, with the modification time as one
 * nanosecond count.
 */
#include "config/file_identity.h"

#include "config/config_path.h"

namespace velmora::config {

FileIdentity IdentityFromStat(const struct stat& st) {
  return FileIdentity{
      .device = st.st_dev,
      .inode = st.st_ino,
      .size = st.st_size,
      .mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
  };
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  // Every stat failure gives nothing, a denied search permission as much as a missing file.
  if (::stat(ConfigPathOrDefault(path).c_str(), &st) != 0) return std::nullopt;
  return IdentityFromStat(st);
}

}  // namespace velmora::config
