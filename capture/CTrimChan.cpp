#include "capture/CTrimChan.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

namespace tovira::capture {
namespace {

constexpr int kTimerId = 1;
constexpr int kTickMs = 100;
constexpr int kWidth = 320;
constexpr int kHeight = 120;

// Stops the copy after the frame it is on and waits until it has returned.
void StopCopy(window::WorkerThread& worker) {
  worker.Stop();
}

}  // namespace

CTrimChan::CTrimChan(QWidget* parent)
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

  connect(ok_, &QPushButton::clicked, this, &CTrimChan::accept);
  connect(cancel_, &QPushButton::clicked, this, &CTrimChan::reject);
  timer_.setInterval(kTickMs);
  timer_.setObjectName(QString::number(kTimerId));
  connect(&timer_, &QTimer::timeout, this, &CTrimChan::OnTimer);
}

CTrimChan::~CTrimChan() {
  timer_.stop();
  StopCopy(worker_);
}

void CTrimChan::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!started_) {
    started_ = true;
    StartCopy();
  }
}

void CTrimChan::StartCopy() {
  progress_.framesWritten.store(0);
  progress_.sourceFrameCount.store(0);
  // Set before the thread starts, so that no tick takes a copy that has not
  // yet begun for one that has ended.
  progress_.copying.store(true);
  ok_->setEnabled(false);
  timer_.start();
  try {
    // The worker gets its own copy of the job; the outcome is written by the
    // worker and read only once the worker has been joined.
    worker_.Start([this, copyJob = job](const window::RunToken&) {
      outcome_ = RunTrimCopy(copyJob, progress_);
    });
  } catch (const std::exception& error) {
    outcome_ = {TrimResult::kFailed, std::string("The cut could not be started: ") + error.what()};
    progress_.copying.store(false);
  }
}

void CTrimChan::OnTimer() {
  // copying first: once it reads clear, the count read after it is final.
  const bool copying = progress_.copying.load();
  const int written = progress_.framesWritten.load();
  const int total = TrimTotal(job, progress_.sourceFrameCount.load());
  char text[64];
  std::snprintf(text, sizeof text, "frames : %04d/%04d", written, total);
  progressText = text;
  label_->setText(QString::fromStdString(progressText));
  if (!copying && timer_.isActive()) {
    ok_->setEnabled(true);
    done(Accepted);
  }
}

void CTrimChan::accept() {
  if (progress_.copying.load()) {
    return;
  }
  done(Accepted);
}

void CTrimChan::reject() {
  progress_.copying.store(false);
  done(Rejected);
}

void CTrimChan::done(int result) {
  timer_.stop();
  StopCopy(worker_);
  ok_->setEnabled(true);
  QDialog::done(result);
}

}  // namespace tovira::capture
