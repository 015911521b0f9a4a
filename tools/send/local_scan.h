// The walk of the local folder that becomes the manifest.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "protocol/messages.h"

namespace velmora::send {

struct LocalScan {
  protocol::ManifestMessage manifest;
  // Entries left out, one sentence each (links, special files, names that cannot travel).
  std::vector<std::string> warnings;
};

// Walks `root` (which may itself be reached through a link) without following links below it,
// each directory's entries in byte order of their names. Regular files become manifest files,
// directories manifest directories; their paths use "/" and need no further normalising.
// Digests are filled only when `with_digests` is set.
//
// A directory that cannot be read fails the whole scan: a manifest that silently lacked its
// files would make the host delete its copies of them.
Result<LocalScan> ScanFolder(const std::string& root, bool with_digests);

// Opens `root` as ScanFolder does, with the same error when it cannot.
Result<UniqueFd> OpenFolder(const std::string& root);

// The path on disk of a manifest path below `root`.
std::string LocalPath(const std::string& root, const std::string& rel_path);

}  // namespace velmora::send
