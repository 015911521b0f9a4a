// Reaching client-named paths below a directory handle without following links.
//
// A lexical check of a path string cannot see a link inside the destination (say docs -> /etc)
// and can be raced by whoever changes the tree between check and use. So every directory on
// the way to a client-named entry is opened relative to the handle of the one before it,
// refusing links in every component; the entry itself is then reached by its name relative to
// its parent's handle (the *at system calls).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmora::syncengine {

// How a path below a handle is walked: in one system call where the kernel has openat2, or one
// component at a time, as on older kernels (which tests ask for, to cover that walk too).
enum class PathWalk { kernel_when_possible, components };

// Opens the directory `rel` (normalised wire form; "" is `root` itself) below the directory
// handle `root`. With `create`, missing directories are made with permission bits 0755. A link
// anywhere on the way fails with an error for which IsLinkOnTheWay() is true. The handle is
// good for the *at calls only (O_PATH), not for reading the directory.
Result<UniqueFd> OpenDirBeneath(int root, std::string_view rel, bool create,
                                PathWalk walk = PathWalk::kernel_when_possible);

// The same, without creating anything, for a handle that reads the directory's entries.
Result<UniqueFd> OpenDirForListing(int root, std::string_view rel,
                                   PathWalk walk = PathWalk::kernel_when_possible);

// True for the failure of OpenDirBeneath() that met a link.
bool IsLinkOnTheWay(const Error& error);

// `name` (one element) as a C string for the *at calls. A NUL byte inside would cut the text
// short and name another entry, so it fails with EINVAL instead.
Result<std::string> EntryName(std::string_view name);

// Splits a normalised wire path into its parent ("" at the top) and its last element.
struct ParentAndName {
  std::string_view parent;
  std::string_view name;
};
ParentAndName SplitParent(std::string_view rel);

}  // namespace velmora::syncengine
