/*
 * Holds what the host's tasks report and hands out copies of it, under three separate mutexes: one
 * for the router status, one for the attached view, one for sessions, host facts and the change
 * counter. A setter of reported state stores the value, raises the counter and wakes the waiters
 * once the lock is free. A reader that must not miss a change takes ChangeCount() first, then
 * reads the state, then passes that count to WaitForChange().
 */
#include "status/status.h"

#include <algorithm>
#include <utility>

namespace velmora::status {

void HostStatus::SetUPnPStatus(std::string text, std::string protocol) {
  {
    std::unique_lock lock(upnp_mutex_);
    upnp_status_ = std::move(text);
    router_protocol_ = std::move(protocol);
  }
  // The counter grows only after the text is in place, so a reader that sees the new count also
  // finds the new text. upnp_mutex_ is free by now, so the two locks are not nested.
  Changed();
}

std::string HostStatus::GetUPnPStatus() const {
  std::shared_lock lock(upnp_mutex_);
  return upnp_status_;
}

RouterStatus HostStatus::GetRouterStatus() const {
  std::shared_lock lock(upnp_mutex_);
  return RouterStatus{router_protocol_, upnp_status_};
}

void HostStatus::UpdateHostStatusBanner(std::string text) {
  // View() returns a counted reference and frees view_mutex_ before the call, so a slow ShowBanner
  // blocks neither AttachView() nor DetachView().
  if (auto target = View()) target->ShowBanner(std::move(text));
}

void HostStatus::RequestFolderRefresh() {
  if (auto target = View()) target->PostRefreshFolders();
}

void HostStatus::AttachView(std::shared_ptr<StatusView> view) {
  std::lock_guard lock(view_mutex_);
  view_ = std::move(view);
}

void HostStatus::DetachView() {
  std::shared_ptr<StatusView> released;
  {
    std::lock_guard lock(view_mutex_);
    released = std::exchange(view_, nullptr);
  }
  // The last reference may go here, and a view's destructor is free to take its own locks.
}

std::shared_ptr<SessionProgress> HostStatus::BeginSession(std::string folder_key,
                                                         std::string folder_name,
                                                         std::string client_name,
                                                         std::string transport) {
  auto session = std::make_shared<SessionProgress>(std::move(folder_key), std::move(folder_name),
                                                   std::move(client_name), std::move(transport));
  {
    std::lock_guard lock(state_mutex_);
    sessions_.push_back(session);
    ++changes_;
  }
  changed_.notify_all();
  return session;
}

void HostStatus::EndSession(const std::shared_ptr<SessionProgress>& session) {
  {
    std::lock_guard lock(state_mutex_);
    // Compares pointers, so another session of the same folder and client stays.
    std::erase(sessions_, session);
    ++changes_;
  }
  changed_.notify_all();
}

std::vector<ProgressSnapshot> HostStatus::RunningSessions() const {
  // The snapshots are taken outside the lock: each session guards its own state.
  std::vector<std::shared_ptr<SessionProgress>> sessions;
  {
    std::lock_guard lock(state_mutex_);
    // The copied pointers keep a session alive if EndSession() removes it meanwhile; it then still
    // appears in this result.
    sessions = sessions_;
  }
  std::vector<ProgressSnapshot> snapshots;
  snapshots.reserve(sessions.size());
  for (const auto& session : sessions) snapshots.push_back(session->Snapshot());
  return snapshots;
}

void HostStatus::SetListening(std::chrono::system_clock::time_point since, int port) {
  {
    std::lock_guard lock(state_mutex_);
    listening_since_ = since;
    listening_port_ = port;
    ++changes_;
  }
  changed_.notify_all();
}

std::optional<std::chrono::system_clock::time_point> HostStatus::ListeningSince() const {
  std::lock_guard lock(state_mutex_);
  return listening_since_;
}

int HostStatus::ListeningPort() const {
  std::lock_guard lock(state_mutex_);
  return listening_port_;
}

void HostStatus::SetCoordinationAnswered(bool answered) {
  {
    std::lock_guard lock(state_mutex_);
    // An empty optional equals neither true nor false, so a first answer of false counts as a
    // change. A repeated answer wakes nobody.
    if (coordination_answered_ == answered) return;
    coordination_answered_ = answered;
    ++changes_;
  }
  changed_.notify_all();
}

std::optional<bool> HostStatus::CoordinationAnswered() const {
  std::lock_guard lock(state_mutex_);
  return coordination_answered_;
}

std::uint64_t HostStatus::ChangeCount() const {
  std::lock_guard lock(state_mutex_);
  return changes_;
}

void HostStatus::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout,
                               std::stop_token stop) const {
  std::unique_lock lock(state_mutex_);
  // Returns at once if the counter already differs from `seen`, so a change made between the
  // caller's read and this call is not lost. The caller has to look at ChangeCount() to tell a
  // change from a timeout.
  changed_.wait_for(lock, stop, timeout, [&] { return changes_ != seen; });
}

void HostStatus::Changed() {
  {
    std::lock_guard lock(state_mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

std::shared_ptr<StatusView> HostStatus::View() const {
  std::lock_guard lock(view_mutex_);
  return view_;
}

}  // namespace velmora::status
