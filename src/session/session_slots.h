// Which sessions may run at once: at most `max_sessions` connections past the busy check, and
// never two on the same folder or on destinations of which one lies inside the other (their
// plans, deletions and versions would change each other's files).
//
// A connection takes a slot before its hello is read, so that a full host answers busy at once
// without reading anything, and claims its folder once the hello has named it and proved the
// password. The versions cleanup claims a folder without a slot: it is no session, but must not
// run while one writes there. Nothing here ever waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::session {

// Whether one of two destinations is the other or lies inside it, compared by their absolute,
// normalised paths (links resolved as far as they exist) component by component: /a/b and /a/b/c
// overlap, /a/b and /a/bc do not.
bool DestinationsOverlap(const std::filesystem::path& a, const std::filesystem::path& b);

class SessionSlots {
 public:
  SessionSlots() = default;
  SessionSlots(const SessionSlots&) = delete;
  SessionSlots& operator=(const SessionSlots&) = delete;

  // A slot or a folder claim, given back by Release() or when it goes, whichever comes first.
  // The SessionSlots must outlive it.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { Release(); }
    void Release();

   private:
    friend class SessionSlots;
    Hold(SessionSlots& owner, std::uint64_t claim) : owner_(&owner), claim_(claim) {}
    SessionSlots* owner_;  // null once released
    std::uint64_t claim_;  // 0 for a slot
  };

  // One of `max_sessions` slots (fewer than 1 counts as 1), or nothing when that many are
  // held. The limit is the caller's, so a changed setting counts for the next connection.
  std::optional<Hold> TryEnter(std::int64_t max_sessions);

  // The folder `folder_key` with its destination, or nothing while a claim of the same key or of
  // an overlapping destination is held.
  std::optional<Hold> TryClaim(std::string_view folder_key,
                               const std::filesystem::path& destination);

 private:
  struct Claimed {
    std::uint64_t id;
    std::string folder_key;
    std::filesystem::path destination;  // normalised
  };

  void Leave(std::uint64_t claim);

  std::mutex mutex_;
  std::int64_t entered_ = 0;
  std::uint64_t last_claim_ = 0;
  std::vector<Claimed> claims_;
};

}  // namespace velmora::session
