#include "playback/CutProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <exception>

namespace tovira::playback {
namespace {

constexpr int kTimerId = 1;
constexpr int kTickMs = 100;
constexpr int kWidth = 320;
constexpr int kHeight = 120;
constexpr long long kBytesPerMb = 1 << 20;
// The longest the window waits for a cancelled copy before it shows that the
// copy is stopping and goes on answering.
constexpr std::chrono::milliseconds kStopWait{1000};

// Stops the copy after the piece it is on and waits until it has returned.
void StopCopy(window::WorkerThread& worker) {
  worker.Stop();
}

}  // namespace

CutProgressDialog::CutProgressDialog(QWidget* parent)
    : QDialog(parent),
      label_(new QLabel(QStringLiteral("frames"), this)),
      ok_(new QPushButton(QStringLiteral("OK"), this)),
      cancel_(new QPushButton(QString::fromUtf8("キャンセル"), this)) {
  setWindowTitle(QStringLiteral("Dialog"));
  label_->setObjectName(QStringLiteral("1069"));
  ok_->setObjectName(QStringLiteral("1"));
  cancel_->setObjectName(QStringLiteral("2"));
  ok_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addLayout(buttons);
  resize(kWidth, kHeight);

  connect(ok_, &QPushButton::clicked, this, &CutProgressDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &CutProgressDialog::reject);
  timer_.setInterval(kTickMs);
  timer_.setObjectName(QString::number(kTimerId));
  connect(&timer_, &QTimer::timeout, this, &CutProgressDialog::OnTimer);
}

CutProgressDialog::~CutProgressDialog() {
  timer_.stop();
  StopCopy(worker_);
}

void CutProgressDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!started_) {
    started_ = true;
    StartCopy();
  }
}

void CutProgressDialog::StartCopy() {
  progress_.framesWritten.store(0);
  progress_.sourceFrameCount.store(0);
  progress_.bytesCopied.store(0);
  progress_.sourceBytes.store(0);
  // Set before the thread starts, so that no tick takes a copy that has not
  // yet begun for one that has ended.
  progress_.copying.store(true);
  ok_->setEnabled(false);
  timer_.start();
  try {
    // The worker gets its own copy of the job; the outcome is written by the
    // worker and read only once the worker has been joined.
    worker_.Start([this, copyJob = job, copy = runCopy](const window::RunToken&) {
      capture::TrimOutcome result =
          copy ? copy(copyJob, progress_) : capture::RunTrimCopy(copyJob, progress_);
      {
        std::lock_guard lock(endMutex_);
        outcome_ = std::move(result);
        ended_ = true;
      }
      copyEnded_.notify_all();
    });
  } catch (const std::exception& error) {
    std::lock_guard lock(endMutex_);
    outcome_ = {capture::TrimResult::kFailed,
                std::string("The cut could not be started: ") + error.what()};
    ended_ = true;
    progress_.copying.store(false);
  }
}

bool CutProgressDialog::WaitForCopyEnd(std::chrono::milliseconds bound) {
  std::unique_lock lock(endMutex_);
  return copyEnded_.wait_for(lock, bound, [this] { return ended_; });
}

void CutProgressDialog::OnTimer() {
  if (pendingResult_) {
    if (WaitForCopyEnd(std::chrono::milliseconds(0))) {
      Finish(*pendingResult_);
    }
    return;
  }
  // copying first: once it reads clear, the count read after it is final.
  const bool copying = progress_.copying.load();
  char text[64];
  if (job.keepWhole) {
    // Both rounded up: a copy that is done shows its total.
    const long long copied = (progress_.bytesCopied.load() + kBytesPerMb - 1) / kBytesPerMb;
    const long long total = (progress_.sourceBytes.load() + kBytesPerMb - 1) / kBytesPerMb;
    std::snprintf(text, sizeof text, "MB : %04lld/%04lld", copied, total);
  } else {
    const int written = progress_.framesWritten.load();
    const int total = capture::TrimTotal(job, progress_.sourceFrameCount.load());
    std::snprintf(text, sizeof text, "frames : %04d/%04d", written, total);
  }
  progressText = text;
  label_->setText(QString::fromStdString(progressText));
  if (!copying && timer_.isActive()) {
    ok_->setEnabled(true);
    done(Accepted);
  }
}

void CutProgressDialog::accept() {
  if (progress_.copying.load()) {
    return;
  }
  done(Accepted);
}

void CutProgressDialog::reject() {
  progress_.copying.store(false);
  done(Rejected);
}

void CutProgressDialog::done(int result) {
  if (pendingResult_) {
    return;  // already stopping
  }
  // A copy stops after the piece or frame it is on: mostly at once.
  if (!started_ || WaitForCopyEnd(kStopWait)) {
    Finish(result);
    return;
  }
  pendingResult_ = result;
  ok_->setEnabled(false);
  cancel_->setEnabled(false);
  progressText = "stopping the copy ...";
  label_->setText(QString::fromStdString(progressText));
  timer_.start();
}

void CutProgressDialog::Finish(int result) {
  pendingResult_.reset();
  timer_.stop();
  // The copy has returned: this only joins its thread.
  StopCopy(worker_);
  ok_->setEnabled(true);
  cancel_->setEnabled(true);
  QDialog::done(result);
}

}  // namespace tovira::playback
