// Rules for the relative paths that clients name inside a synced folder.
//
// A wire path uses "/" as its separator, but both "/" and "\" separate elements when a path is
// checked, on every platform, so that a client cannot smuggle a separator past the checks in
// either spelling. Volume names ("C:", "\\server\share") and rooted paths are refused. These
// checks are purely lexical: they keep ".." and absolute paths out, but know nothing of links on
// disk. Code that touches the disk for a client-named path must also refuse links on the way
// (the sync engine does so through directory handles).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::protocol {

// The canonical wire form: both slashes separate, runs of separators, "." elements and a
// trailing separator go, ".." removes the element before it (leading ".." stay), separators are
// written as "/", an empty result becomes ".", and then a leading "./" or "/" is removed (so "/"
// alone gives the empty text).
std::string NormalizePath(std::string_view path);

// False for paths that are empty or dots only, rooted, carry a volume name, or climb out of the
// folder. The checks apply to the path with leading and trailing white space trimmed.
bool IsPathSafe(std::string_view path);

// Why a file or directory name cannot travel intact, or nothing when it can: JSON texts must
// be UTF-8, and "\" separates on the host, so "a\b" would arrive as the file b inside a
// directory a. Clients skip such names instead of sending them.
std::optional<std::string_view> WhyNameCannotTravel(std::string_view name);

// `dir` made absolute against the working directory and cleaned lexically ("/" separators
// only, since this is a host path). Links are not resolved.
Result<std::string> AbsolutePath(std::string_view dir);

// The relative path in the form to use below a base directory: NormalizePath of `rel` (not of
// its trimmed form). Fails with "unsafe relative path detected: {rel}" when IsPathSafe refuses
// it, and with "path escapes target directory: {rel}" when its first element starts with ".."
// (`rel` quoted in both).
Result<std::string> CheckRelativePath(std::string_view rel);

// The absolute path of `rel` inside `base`, or the error of CheckRelativePath or AbsolutePath.
Result<std::string> ResolveSafePath(std::string_view base, std::string_view rel);

// The error refusing `rel` because it leads outside the base directory, for callers that find
// a link on the way.
Error PathEscapeError(std::string_view rel);

}  // namespace velmora::protocol
