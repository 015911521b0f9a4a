#include "status/status.h"

#include <utility>

namespace velmora::status {

void HostStatus::SetUPnPStatus(std::string text, std::string protocol) {
  std::unique_lock lock(upnp_mutex_);
  upnp_status_ = std::move(text);
  router_protocol_ = std::move(protocol);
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

std::shared_ptr<StatusView> HostStatus::View() const {
  std::lock_guard lock(view_mutex_);
  return view_;
}

}  // namespace velmora::status
