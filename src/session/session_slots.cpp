#include "session/session_slots.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velmora::session {
namespace fs = std::filesystem;

namespace {

// The absolute form of `path` with "." and ".." gone and existing links resolved, and without
// a trailing separator, so that the same directory always compares as one path.
fs::path Normalised(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute.lexically_normal();
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

bool NormalisedOverlap(const fs::path& a, const fs::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi) {
    if (*ai != *bi) return false;
  }
  return true;  // one ran out first: it is the other, or contains it
}

}  // namespace

bool DestinationsOverlap(const fs::path& a, const fs::path& b) {
  return NormalisedOverlap(Normalised(a), Normalised(b));
}

SessionSlots::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), claim_(other.claim_) {}

SessionSlots::Hold& SessionSlots::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    claim_ = other.claim_;
  }
  return *this;
}

void SessionSlots::Hold::Release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->Leave(claim_);
}

std::optional<SessionSlots::Hold> SessionSlots::TryEnter(std::int64_t max_sessions) {
  const std::lock_guard lock(mutex_);
  if (entered_ >= std::max<std::int64_t>(max_sessions, 1)) return std::nullopt;
  ++entered_;
  return Hold(*this, 0);
}

std::optional<SessionSlots::Hold> SessionSlots::TryClaim(std::string_view folder_key,
                                                         const fs::path& destination) {
  // Resolving links touches the file system, so it is done before the lock is taken.
  fs::path normalised = Normalised(destination);
  const std::lock_guard lock(mutex_);
  const bool taken = std::ranges::any_of(claims_, [&](const Claimed& claimed) {
    return claimed.folder_key == folder_key ||
           NormalisedOverlap(claimed.destination, normalised);
  });
  if (taken) return std::nullopt;
  claims_.push_back({++last_claim_, std::string(folder_key), std::move(normalised)});
  return Hold(*this, last_claim_);
}

void SessionSlots::Leave(std::uint64_t claim) {
  const std::lock_guard lock(mutex_);
  if (claim == 0) {
    --entered_;
    return;
  }
  std::erase_if(claims_, [&](const Claimed& claimed) { return claimed.id == claim; });
}

}  // namespace velmora::session
