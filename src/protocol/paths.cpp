#include "protocol/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/strings.h"

namespace velmora::protocol {
namespace {

enum class Separators { slash_only, both_slashes };

bool IsSeparator(char c, Separators seps) {
  return c == '/' || (c == '\\' && seps == Separators::both_slashes);
}

// Length of the volume name at the start of a path under the wire rules: a character and a
// colon ("C:"), or "\\server\share" in either slash spelling.
std::size_t VolumeNameLength(std::string_view path) {
  constexpr auto kSeps = Separators::both_slashes;
  // A drive letter and a colon; any other first character is part of an ordinary name, so that
  // a leading space cannot turn " :.." into a volume that keeps its ".." elements.
  const bool drive_letter =
      path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (drive_letter) return 2;
  if (path.size() < 3 || !IsSeparator(path[0], kSeps) || !IsSeparator(path[1], kSeps) ||
      IsSeparator(path[2], kSeps)) {
    return 0;
  }
  std::size_t i = 2;
  while (i < path.size() && !IsSeparator(path[i], kSeps)) ++i;  // server
  if (i == path.size()) return i;
  ++i;
  while (i < path.size() && !IsSeparator(path[i], kSeps)) ++i;  // share
  return i;
}

// Lexical cleaning: a volume name is kept, runs of separators become one "/", "." elements
// go, ".." removes the element before it (or stays when nothing is left to remove in a
// relative path, or goes after the root), a trailing separator goes, and "" becomes ".".
std::string CleanPath(std::string_view path, Separators seps) {
  const std::size_t vol_len = seps == Separators::both_slashes ? VolumeNameLength(path) : 0;
  std::string out(path.substr(0, vol_len));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  path.remove_prefix(vol_len);
  if (path.empty()) return vol_len > 1 && out[1] != ':' ? out : out + ".";

  const std::size_t base = out.size();
  const bool rooted = IsSeparator(path[0], seps);
  if (rooted) out.push_back('/');
  // Elements before `floor` are never removed by "..": the root, or leading ".." elements.
  std::size_t floor = out.size();
  std::size_t r = 0;
  const std::size_t n = path.size();
  auto ends_element = [&](std::size_t i) { return i == n || IsSeparator(path[i], seps); };
  while (r < n) {
    if (IsSeparator(path[r], seps)) {
      ++r;
    } else if (path[r] == '.' && ends_element(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && ends_element(r + 2)) {
      r += 2;
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (out.size() > base) out.push_back('/');
        out += "..";
        floor = out.size();
      }
    } else {
      if (out.size() > base + (rooted ? 1 : 0)) out.push_back('/');
      while (r < n && !IsSeparator(path[r], seps)) out.push_back(path[r++]);
    }
  }
  if (out.size() == base) out.push_back('.');
  return out;
}

bool IsDotsOnly(std::string_view p) {
  return p.empty() || p == "." || p == "..";
}

}  // namespace

std::string NormalizePath(std::string_view path) {
  std::string out = CleanPath(path, Separators::both_slashes);
  if (out.starts_with("./")) out.erase(0, 2);
  if (out.starts_with("/")) out.erase(0, 1);
  return out;
}

bool IsPathSafe(std::string_view path) {
  const std::string_view p = TrimSpace(path);
  if (IsDotsOnly(p)) return false;
  if (p[0] == '/' || p[0] == '\\') return false;
  if (VolumeNameLength(p) > 0) return false;
  const std::string n = NormalizePath(p);
  if (IsDotsOnly(n)) return false;
  if (n.starts_with("../") || n.find("/../") != std::string::npos || n.ends_with("/..")) {
    return false;
  }
  return !(n.size() >= 2 && n[1] == ':');
}

std::optional<std::string_view> WhyNameCannotTravel(std::string_view name) {
  if (!IsValidUTF8(name)) return "its name is not valid UTF-8";
  if (name.find('\\') != std::string_view::npos) return "its name contains a backslash";
  return std::nullopt;
}

Result<std::string> AbsolutePath(std::string_view dir) {
  if (dir.starts_with('/')) return CleanPath(dir, Separators::slash_only);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return FailErrno();
  std::string joined(cwd);
  joined.push_back('/');
  joined.append(dir);
  return CleanPath(joined, Separators::slash_only);
}

Error PathEscapeError(std::string_view rel) {
  return Error("path escapes target directory: " + Quote(rel));
}

Result<std::string> CheckRelativePath(std::string_view rel) {
  if (!IsPathSafe(rel)) return Fail("unsafe relative path detected: {}", Quote(rel));
  std::string normalized = NormalizePath(rel);
  // The cleaned join of base and `normalized` lies below base with `normalized` as its
  // relative form, so only a first element that begins with ".." can still mean "outside";
  // a ".." anywhere else would mean the cleaning kept it, and is refused all the same.
  if (normalized.starts_with("..") || normalized.find("/../") != std::string::npos ||
      normalized.ends_with("/..")) {
    return Fail(PathEscapeError(rel));
  }
  return normalized;
}

Result<std::string> ResolveSafePath(std::string_view base, std::string_view rel) {
  if (!IsPathSafe(rel)) return Fail("unsafe relative path detected: {}", Quote(rel));
  auto abs_base = AbsolutePath(base);
  if (!abs_base) return Fail(abs_base.error());
  auto normalized = CheckRelativePath(rel);
  if (!normalized) return Fail(normalized.error());
  if (!abs_base->ends_with('/')) abs_base->push_back('/');
  return *abs_base + *normalized;
}

}  // namespace velmora::protocol
