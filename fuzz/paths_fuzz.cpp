// Fuzz target for the checks on client-named paths. Whatever a client sends, a path that
// resolves lies inside the base directory, a path the checks refuse never resolves, and
// normalising a safe path is idempotent (so checking the normal form and using it agree).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/paths.h"

namespace {

using namespace velmora::protocol;

constexpr std::string_view kBase = "/srv/velmora/base";

bool HasDotDotElement(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void Check(bool property) {
  if (!property) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view rel(reinterpret_cast<const char*>(data), size);

  const std::string normal = NormalizePath(rel);
  auto checked = CheckRelativePath(rel);
  auto resolved = ResolveSafePath(kBase, rel);
  Check(checked.has_value() == resolved.has_value());
  if (!IsPathSafe(rel)) Check(!resolved);
  if (!resolved) return 0;

  Check(!normal.empty() && NormalizePath(normal) == normal);
  Check(*checked == normal);
  Check(!checked->starts_with('/') && !HasDotDotElement(*checked));
  const std::string& path = *resolved;
  Check(path == kBase || (path.starts_with(kBase) && path[kBase.size()] == '/'));
  Check(!HasDotDotElement(path));
  return 0;
}
