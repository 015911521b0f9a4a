// How other threads reach the GUI thread: work that is posted and never waited for, and work
// whose caller waits until the GUI thread has run it.
#pragma once

#include <functional>
#include <mutex>

class QObject;
class QThread;

namespace velmora::gui {

class GUIThreadPoster {
 public:
  // Made on the GUI thread, which is the thread that runs all work handed over.
  GUIThreadPoster();
  ~GUIThreadPoster();
  GUIThreadPoster(const GUIThreadPoster&) = delete;
  GUIThreadPoster& operator=(const GUIThreadPoster&) = delete;

  // Queues `work` for the GUI thread and returns at once; dropped after Close().
  void Post(std::function<void()> work);
  // Runs `work` on the GUI thread and returns once it has run there. On the GUI thread itself
  // it runs at once, since waiting for the own queue would never end. Returns without running
  // it when Close() comes first, so no caller waits on a window that is gone.
  void Call(std::function<void()> work);
  // On the GUI thread, before what the work touches goes away: drops the queued work (which
  // releases every waiting caller) and every later hand-over.
  void Close();

 private:
  std::mutex mutex_;
  // Queued work is addressed to this object; deleting it discards what is still queued.
  QObject* mailbox_;
  QThread* gui_thread_;
};

}  // namespace velmora::gui
