// The state that tasks running apart from the manager window share with it: the UPnP status
// text, the status banner, the request to reload the folder list, the running sessions'
// progress, and the facts the host's status file reports (since when it runs, its port, the
// coordination server's last answer).
//
// One HostStatus is made at start and shared by every task. It works with no window at all
// (headless, or before the window exists and after it is gone): banner texts and refresh
// requests then have no effect, while the UPnP status is kept and read as usual. The window
// attaches itself as a StatusView once its banner exists and detaches before it goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "status/progress.h"

namespace velmora::status {

inline constexpr std::string_view kUPnPChecking = "Checking...";
// The router protocol named beside the status until another one holds the mapping.
inline constexpr std::string_view kDefaultRouterProtocol = "UPnP";

// The status text of the router mapping and the protocol it speaks of, read together.
struct RouterStatus {
  std::string protocol;
  std::string text;
};

// What a window offers to the other tasks. Both calls come from any thread.
class StatusView {
 public:
  virtual ~StatusView() = default;
  // Makes `text` the banner text, returning once the window's thread has taken it. Must not
  // wait for a window that is being destroyed: a call may still be under way when the view
  // detaches.
  virtual void ShowBanner(std::string text) = 0;
  // Queues a reload of the folder list on the window's thread and returns at once.
  virtual void PostRefreshFolders() = 0;
};

class HostStatus {
 public:
  // `protocol` is the router protocol the text speaks of ("UPnP", "PCP", "NAT-PMP").
  void SetUPnPStatus(std::string text,
                     std::string protocol = std::string(kDefaultRouterProtocol));
  std::string GetUPnPStatus() const;
  RouterStatus GetRouterStatus() const;

  // Shows `text` in the banner of the attached window; nothing without one. Texts are not
  // kept: a window that attaches later starts with its own first text.
  void UpdateHostStatusBanner(std::string text);
  // Asks the attached window to reload its folder list, without waiting; nothing without one.
  void RequestFolderRefresh();

  // Replaces any attached view. After DetachView() returns no new call reaches the view; a
  // call already under way keeps its own reference and finishes. That is why detaching never
  // waits for callers: a caller may itself be waiting for the window's thread, which is the
  // thread that detaches.
  void AttachView(std::shared_ptr<StatusView> view);
  void DetachView();

  // A session, once admitted, registers its progress here and writes to it from its own thread
  // without any lock of this object; EndSession() removes it. Any thread may take snapshots.
  std::shared_ptr<SessionProgress> BeginSession(std::string folder_key, std::string folder_name,
                                                std::string client_name, std::string transport);
  void EndSession(const std::shared_ptr<SessionProgress>& session);
  // In the order the sessions began.
  std::vector<ProgressSnapshot> RunningSessions() const;

  // The listener is bound: the host runs from `since` on port `port`.
  void SetListening(std::chrono::system_clock::time_point since, int port);
  std::optional<std::chrono::system_clock::time_point> ListeningSince() const;
  int ListeningPort() const;
  // Whether the coordination server answered the host's last request (heartbeat or
  // registration); nothing before the first one ended.
  void SetCoordinationAnswered(bool answered);
  std::optional<bool> CoordinationAnswered() const;

  // A counter that grows with every change of the state above and of the router status (not
  // with progress inside a session, which readers sample). WaitForChange returns once it differs
  // from `seen`, at `timeout`, or at a stop request, whichever comes first.
  std::uint64_t ChangeCount() const;
  void WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout,
                     std::stop_token stop) const;

 private:
  std::shared_ptr<StatusView> View() const;
  void Changed();

  mutable std::shared_mutex upnp_mutex_;
  std::string upnp_status_{kUPnPChecking};
  std::string router_protocol_{kDefaultRouterProtocol};
  mutable std::mutex view_mutex_;
  std::shared_ptr<StatusView> view_;

  // Sessions, host facts and the change counter.
  mutable std::mutex state_mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<std::shared_ptr<SessionProgress>> sessions_;
  std::optional<std::chrono::system_clock::time_point> listening_since_;
  int listening_port_ = 0;
  std::optional<bool> coordination_answered_;
  std::uint64_t changes_ = 0;
};

}  // namespace velmora::status
