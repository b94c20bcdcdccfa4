#pragma once

// Hands work from any thread to the thread of `context` (the GUI thread for a
// widget), to run there later; dropped when `context` is gone by then.
//
// Qt's event queue orders the hand-over, but its lock is invisible to
// ThreadSanitizer, which is not built into Qt: the hand-over is announced to
// it explicitly, so that what the work carries is seen as handed over and the
// reports keep meaning races in the station's own code.

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tovira::platform {

template <typename Work>
void PostToGui(QObject* context, Work work) {
  auto box = std::make_shared<Work>(std::move(work));
#if defined(__SANITIZE_THREAD__)
  __tsan_release(box.get());
#endif
  QMetaObject::invokeMethod(
      context,
      [box] {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(box.get());
#endif
        (*box)();
      },
      Qt::QueuedConnection);
}

}  // namespace tovira::platform
