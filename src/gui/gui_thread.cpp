#include "gui/gui_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <future>
#include <memory>

namespace velmora::gui {

GUIThreadPoster::GUIThreadPoster()
    : mailbox_(new QObject()), gui_thread_(QThread::currentThread()) {}

GUIThreadPoster::~GUIThreadPoster() {
  // The last owner may be a worker thread; the mailbox belongs to the GUI thread.
  std::lock_guard lock(mutex_);
  if (mailbox_ != nullptr) mailbox_->deleteLater();
}

void GUIThreadPoster::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (mailbox_ == nullptr) return;
  QMetaObject::invokeMethod(mailbox_, std::move(work), Qt::QueuedConnection);
}

void GUIThreadPoster::Call(std::function<void()> work) {
  if (QThread::currentThread() == gui_thread_) {
    {
      std::lock_guard lock(mutex_);
      if (mailbox_ == nullptr) return;
    }
    work();
    return;
  }
  // Discarded work destroys its copy of `taken` unfulfilled, which wakes the caller as well.
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  {
    std::lock_guard lock(mutex_);
    if (mailbox_ == nullptr) return;
    QMetaObject::invokeMethod(
        mailbox_,
        [work = std::move(work), taken]() mutable {
          work();
          taken->set_value();
        },
        Qt::QueuedConnection);
  }
  taken.reset();
  done.wait();
}

void GUIThreadPoster::Close() {
  QObject* mailbox = nullptr;
  {
    std::lock_guard lock(mutex_);
    mailbox = std::exchange(mailbox_, nullptr);
  }
  delete mailbox;
}

}  // namespace velmora::gui
