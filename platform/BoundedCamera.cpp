#include "platform/BoundedCamera.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tovira::platform {
namespace {

// What the caller and the reading thread share; the reading thread holds it
// as long as it runs, so a hanging read outlives the wrapper safely.
struct ReadSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<Camera> camera;
  cv::Mat frame;           // the buffer being filled, then the frame read
  bool requested = false;  // a read was asked for and has not returned
  bool done = false;       // a read returned; `frame` and `ok` hold its result
  bool ok = false;
  bool closing = false;
};

// Runs on the reading thread.
void ReadWhenAsked(const std::shared_ptr<ReadSlot>& slot) {
  std::unique_lock lock(slot->mutex);
  for (;;) {
    slot->changed.wait(lock, [&] { return slot->requested || slot->closing; });
    if (slot->closing && !slot->requested) {
      return;
    }
    cv::Mat frame = std::move(slot->frame);
    lock.unlock();
    const bool ok = slot->camera->read(frame);
    lock.lock();
    slot->frame = std::move(frame);
    slot->ok = ok;
    slot->requested = false;
    slot->done = true;
    slot->changed.notify_all();
    if (slot->closing) {
      return;
    }
  }
}

class BoundedCamera final : public Camera {
 public:
  BoundedCamera(std::unique_ptr<Camera> camera, std::chrono::milliseconds bound)
      : bound_(bound),
        opened_(camera->isOpened()),
        width_(camera->width()),
        height_(camera->height()),
        slot_(std::make_shared<ReadSlot>()) {
    slot_->camera = std::move(camera);
    reader_ = std::thread([slot = slot_] { ReadWhenAsked(slot); });
  }

  ~BoundedCamera() override {
    bool hanging = false;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->closing = true;
      hanging = slot_->requested;
    }
    slot_->changed.notify_all();
    if (hanging) {
      // The read may never come back: the thread lets the camera go when it does.
      reader_.detach();
    } else {
      reader_.join();
    }
  }

  bool isOpened() const override { return opened_; }
  int width() const override { return width_; }
  int height() const override { return height_; }

  bool read(cv::Mat& frame) override {
    if (!opened_) {
      frame.release();
      return false;
    }
    std::unique_lock lock(slot_->mutex);
    if (!slot_->requested && !slot_->done) {
      // The caller's buffer is lent to the read, so that it can be reused.
      slot_->frame = std::move(frame);
      frame = cv::Mat();
      slot_->requested = true;
      slot_->changed.notify_all();
    }
    // A read still hanging from an earlier call is waited for again.
    if (!slot_->changed.wait_for(lock, bound_, [&] { return slot_->done; })) {
      frame.release();
      return false;
    }
    slot_->done = false;
    frame = std::move(slot_->frame);
    slot_->frame = cv::Mat();
    if (!slot_->ok) {
      frame.release();
      return false;
    }
    return true;
  }

 private:
  const std::chrono::milliseconds bound_;
  const bool opened_;
  const int width_;
  const int height_;
  std::shared_ptr<ReadSlot> slot_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Camera> WithBoundedReads(std::unique_ptr<Camera> camera,
                                         std::chrono::milliseconds bound) {
  if (!camera) {
    return camera;
  }
  return std::make_unique<BoundedCamera>(std::move(camera), bound);
}

}  // namespace tovira::platform
