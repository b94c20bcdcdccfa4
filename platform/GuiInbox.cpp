#include "platform/GuiInbox.h"

#include <QMetaObject>

namespace tovira::platform {

void GuiInbox::Post(std::function<void()> work) {
  bool wakeUp = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    wakeUp = !wakeUpPending_;
    wakeUpPending_ = true;
  }
  if (wakeUp) {
    // By name, so that the call Qt queues is built inside Qt, not here.
    QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
  }
}

void GuiInbox::Drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(queue_);
    wakeUpPending_ = false;
  }
  for (auto& item : work) {
    item();
  }
}

}  // namespace tovira::platform
