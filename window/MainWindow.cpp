/*
 * Builds the main window's controls, places and shows them by screen mode, and passes commands,
 * keys and mouse events on to the handlers registered for them. Widgets are created once and kept
 * by control id; SwitchMode changes which are visible, and PaintPass lays them out and redraws
 * them. Resizing and showing queue a paint pass in the event loop, while a 100 ms timer picks up
 * refresh requests, updates the play time and counts down the camera restart. Drawing of media
 * goes through hooks that may be unset, and sizes, mode and counts are shared through
 * MainWindowState.
 */
#include "window/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>
#include <cstdio>

#include "resources/Resources.h"
#include "store/MediaNames.h"
#include "window/ControlIds.h"
#include "window/InputRouting.h"
#include "window/Layout.h"
#include "window/MenuCommands.h"
#include "window/Painters.h"

namespace tovira::window {
namespace {

// Decides the widget class in CreateControls: a push button, the video view, or a canvas for the
// other three, of which kFramedPicture alone gets a frame.
enum class Kind { kButton, kBlackFrame, kPicture, kFramedPicture, kVideo };

struct ControlSpec {
  int id;
  Kind kind;
  const char* text;
  int bitmap;           // 0: none
  const char* tooltip;  // nullptr: none
};

// The controls of the main window with their texts, bitmaps and tooltips.
constexpr ControlSpec kControls[] = {
    {kOk, Kind::kButton, "OK", 0, nullptr},
    {kCancel, Kind::kButton, "キャンセル", 0, nullptr},
    {kStop, Kind::kButton, "stop", resources::kStopBitmap,
     "録画を終了し、録画した映像を最初から再生します\nF2キーと同等です"},
    {kStopDisp, Kind::kButton, "stopDisp", resources::kStopDispBitmap,
     "録画を終了し、現行IDの静止画を4枚表示します\nF3キーと同等です"},
    {kTrim, Kind::kButton, ">trim<", resources::kTrimBitmap,
     "再生スライドバーの左右黄色三角マークの間を切り取り保存します\n"
     "黄色三角マークはマウスでドラッグできます"},
    {kSetId, Kind::kButton, "setid", resources::kSetIdBitmap,
     "ID検索もしくは変更\n現行IDを枠上部に表示しています\n枠の上には現行IDの画像数を表示していま"
     "す"},
    {kStillCap, Kind::kButton, "stillcap", resources::kStillCapBitmap,
     "静止画をキャプチャーします\nEnterキーと同等です"},
    {kDeint, Kind::kButton, "deint", resources::kDeintOffBitmap,
     "キャプチャー画像のデインターレース処理をしません。"},
    {kRecord, Kind::kButton, "record", resources::kRecordBitmap, nullptr},
    {kDate, Kind::kButton, "date", resources::kDateBitmap,
     "日付で検索\n枠上部に検索合致数を表示しています"},
    {kSetRefer, Kind::kButton, "setrefer", resources::kSetReferBitmap, nullptr},
    {kBackup, Kind::kButton, "backup", resources::kBackupBitmap, nullptr},
    {kMenu, Kind::kButton, "menu", resources::kMenuBitmap, nullptr},
    {kExit, Kind::kButton, "exit", resources::kExitBitmap, "枠の上に保存ファイル全件数"},
    {kDeintOn, Kind::kButton, "deinton", resources::kDeintOnBitmap,
     "キャプチャー画像のデインターレース処理します\n"
     "ONの設定でも動画はデインターレース処理せずに保存されます"},
    {kThumb0, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb1, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb2, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb3, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb4, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb5, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb6, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb7, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb8, Kind::kBlackFrame, "", 0, nullptr},
    {kThumb9, Kind::kBlackFrame, "", 0, nullptr},
    {kPane0, Kind::kBlackFrame, "", 0, nullptr},
    {kPane1, Kind::kBlackFrame, "", 0, nullptr},
    {kPane2, Kind::kBlackFrame, "", 0, nullptr},
    {kPane3, Kind::kBlackFrame, "", 0, nullptr},
    {kSinglePicture, Kind::kPicture, "", 0, nullptr},
    {kVideoFrame, Kind::kVideo, "", 0, nullptr},
    {kMenuFrame1, Kind::kPicture, "", 0, nullptr},
    {kMenuFrame2, Kind::kBlackFrame, "", 0, nullptr},
    {kDateCounter, Kind::kPicture, "", 0, nullptr},
    {kTimeStrip, Kind::kPicture, "", 0, nullptr},
    {kIdDisplay, Kind::kFramedPicture, "", 0, nullptr},
    {kMatchCounter, Kind::kPicture, "", 0, nullptr},
    {kSeekBar, Kind::kPicture, "", 0, nullptr},
    {kLargeArea, Kind::kBlackFrame, "", 0, nullptr},
    {kTotalCounter, Kind::kPicture, "", 0, nullptr},
};

// Which controls each screen mode shows, by the table of the modes. The
// controls not listed here are handled by the rules in SwitchMode.
struct Visibility {
  int id;
  bool shown[4];
};

// The columns are the screen modes in order: live, playback, four view, single view. SwitchMode
// uses each id without a null test, so an id listed here must also have a row in kControls.
constexpr Visibility kModeTable[] = {
    {kMenu, {true, true, true, true}},         {kPane0, {false, false, true, false}},
    {kPane1, {false, false, true, false}},     {kPane2, {false, false, true, false}},
    {kPane3, {false, false, true, false}},     {kSinglePicture, {false, false, false, true}},
    {kLargeArea, {false, false, false, true}}, {kMenuFrame1, {false, true, true, true}},
    {kMenuFrame2, {false, true, true, true}},  {kSetRefer, {false, true, true, true}},
    {kBackup, {false, true, true, true}},      {kSetId, {true, true, true, true}},
    {kIdDisplay, {true, true, true, true}},    {kDate, {false, true, true, true}},
    {kStillCap, {true, true, false, false}},   {kDeint, {true, true, false, false}},
    {kDeintOn, {true, true, false, false}},    {kTrim, {false, true, false, false}},
    {kRecord, {true, true, true, true}},
};

// Puts bitmap `id` on `button`; the number stays on the button as a property.
void SetButtonBitmap(QPushButton& button, int id) {
  button.setIcon(QPixmap::fromImage(resources::Bitmap(id)));
  button.setProperty("bitmap", id);
}

void DrawBlackFrame(platform::CanvasWidget& frame) {
  QImage& canvas = frame.canvas();
  QPainter painter(&canvas);
  painter.setPen(Qt::black);
  // An outline drawn with a one-pixel pen reaches one pixel beyond the rectangle on the right and
  // at the bottom, so the rectangle is made smaller by one to keep those edges on the canvas.
  painter.drawRect(canvas.rect().adjusted(0, 0, -1, -1));
}

}  // namespace

MainWindow::MainWindow(MainWindowState& state, platform::Prompts& prompts, platform::Trash& trash,
                       QWidget* parent)
    : QDialog(parent), state_(state), prompts_(prompts), trash_(trash) {
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowIcon(resources::AppIcon());
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setPointSize(11);
  setFont(font);
  // Has to be set before CreateControls, which gives this colour to the canvases as their ground.
  state_.faceColour = palette().color(QPalette::Button);
  CreateControls();
  // Sets the period to ten ticks a second; the timer does not run until StartTimer1 is called.
  timer1_.setInterval(100);
  connect(&timer1_, &QTimer::timeout, this, &MainWindow::OnTimer);
  // Created after the controls and the state reference are in place, since the constructor of
  // InputRouting reads state() and hooks() and binds its key actions on this window.
  input_ = std::make_unique<InputRouting>(*this);
  menuCommands_ = std::make_unique<MenuCommands>(*this);
  // Pointer moves arrive without a pressed button too, for the seek bar.
  setMouseTracking(true);
  // Keys are looked at before any control handles them.
  qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
  // Taken off the application first, so that no key press reaches eventFilter while the members
  // are being destroyed.
  qApp->removeEventFilter(this);
}

// The widgets are children of the window, so Qt deletes them with it and controls_ holds plain
// pointers. It has to run once, before anything looks a control up by id.
void MainWindow::CreateControls() {
  for (const ControlSpec& entry : kControls) {
    QWidget* widget = nullptr;
    switch (entry.kind) {
      case Kind::kButton: {
        auto* button = new QPushButton(this);
        const QString text = QString::fromUtf8(entry.text);
        button->setObjectName(text);
        button->setAccessibleName(text);
        // A button that takes no focus leaves the keyboard focus where it was when it is clicked.
        button->setFocusPolicy(Qt::NoFocus);
        if (entry.bitmap != 0) {
          SetButtonBitmap(*button, entry.bitmap);
        } else {
          button->setText(text);
        }
        if (entry.tooltip != nullptr) {
          button->setToolTip(QString::fromUtf8(entry.tooltip));
        }
        // Copied into a local so that the lambda holds the number itself and does not depend on
        // the loop's reference.
        const int id = entry.id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        widget = button;
        break;
      }
      case Kind::kVideo:
        videoView_ = new VideoView(this);
        widget = videoView_;
        break;
      case Kind::kBlackFrame:
      case Kind::kPicture:
      case Kind::kFramedPicture: {
        auto* canvas = new platform::CanvasWidget(entry.id, this);
        canvas->setGround(state_.faceColour);
        canvas->setFramed(entry.kind == Kind::kFramedPicture);
        // Mouse presses on the areas belong to the window's own handling.
        canvas->setAttribute(Qt::WA_TransparentForMouseEvents);
        widget = canvas;
        break;
      }
    }
    // Buttons already carry their text as object name; the other widgets are named after their
    // number, such as control1015.
    widget->setObjectName(widget->objectName().isEmpty() ? QStringLiteral("control%1").arg(entry.id)
                                                         : widget->objectName());
    controls_[entry.id] = widget;
  }
  // The OK and cancel buttons of the template stay hidden: Enter and the
  // close request are handled by the window itself.
  controls_[kOk]->hide();
  controls_[kCancel]->hide();
  // The frames at the menu button's place lie under the button, not over it.
  controls_[kMenu]->raise();
  // The stillcap button only asks the capture loop (or playback) for a still.
  RegisterCommand(kStillCap, [this] { state_.stillRequested.store(true); });
  // The exit button asks the window to close, which ends in the cancel command.
  RegisterCommand(kExit, [this] { close(); });
}

// Gives null for a number that has no widget, which Relayout tests for. Callers that dereference
// the result directly depend on the id being in kControls.
QWidget* MainWindow::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// Also null when the control exists but is a button or the video view, since the cast checks the
// widget's real class.
platform::CanvasWidget* MainWindow::canvas(int id) const {
  return qobject_cast<platform::CanvasWidget*>(control(id));
}

QPushButton* MainWindow::button(int id) const {
  return qobject_cast<QPushButton*>(control(id));
}

// A second registration for the same id replaces the first. The handler is looked up at the time
// of the click, so it can be registered after the button was made.
void MainWindow::RegisterCommand(int id, std::function<void()> handler) {
  commands_[id] = std::move(handler);
}

// A command without a handler is silently ignored. Button clicks, the close request and reject()
// all come through here.
void MainWindow::OnCommand(int id) {
  const auto it = commands_.find(id);
  if (it != commands_.end() && it->second) {
    it->second();
  }
}

// Reads the capture size from the settings, computes the layout and copies it into the shared
// state, so that hit testing and drawing use the same rectangles as the widgets.
void MainWindow::Relayout() {
  const auto capture = state_.ConfigTable.ParseValue(store::kVideoCaptureSize);
  const auto captureHeight = state_.ConfigTable.ParseSecondCaptureNumber();
  const LayoutResult layout =
      ComputeLayout(width(), height(), capture.value_or(-1), captureHeight.value_or(-1));
  state_.clientWidth = layout.clientWidth;
  state_.clientHeight = layout.clientHeight;
  state_.videoRect = layout.videoRect;
  state_.seekBarLeft = layout.seekBarLeft;
  state_.seekBarTop = layout.seekBarTop;
  state_.seekBarWidth = layout.seekBarWidth;
  state_.seekBarHeight = layout.seekBarHeight;
  state_.ControlRects = layout.ControlRects;
  char displaySize[32];
  // Written as width and height with a comma, for example 429,322 for a client area of 850 × 500
  // and a 640 × 480 capture. Two 32-bit numbers, the comma and the terminator need at most 24
  // characters, so the buffer is large enough.
  std::snprintf(displaySize, sizeof displaySize, "%d,%d", layout.videoRect.width,
                layout.videoRect.height);
  state_.ConfigTable.Set(store::kVideoDisplaySize, displaySize);
  for (const auto& [id, r] : layout.controls) {
    if (QWidget* widget = control(id)) {
      widget->setGeometry(r.left, r.top, r.width, r.height);
      if (auto* b = qobject_cast<QPushButton*>(widget)) {
        // Leaves two pixels around the icon: a button of 82 × 60 gets an icon area of 78 × 56.
        b->setIconSize(QSize(r.width - 4, r.height - 4));
      }
    }
  }
  for (int id : kThumbnailIds) {
    DrawBlackFrame(*canvas(id));
  }
}

// Changes visibility and button pictures but does not store the mode; ScreenMode is the caller's
// to set. A number outside 0 to 3 is refused because it would index past the columns of
// kModeTable.
void MainWindow::SwitchMode(int mode) {
  if (mode < 0 || mode > 3) {
    return;
  }
  control(kCancel)->hide();
  control(kMatchCounter)->show();
  control(kStop)->setVisible(mode == kLiveMode);
  control(kStopDisp)->setVisible(mode == kLiveMode);
  control(kVideoFrame)->setVisible(mode == kLiveMode || mode == kPlaybackMode);
  control(kTimeStrip)->setVisible(mode == kLiveMode || mode == kPlaybackMode);
  control(kSeekBar)->setVisible(mode == kPlaybackMode);
  // The strip and the bar start empty in the new mode: nothing of live
  // capture or of an earlier movie may stay on them until they are drawn.
  for (int id : {kTimeStrip, kSeekBar}) {
    canvas(id)->canvas().fill(state_.faceColour);
    canvas(id)->present();
  }
  for (int id : kThumbnailIds) {
    control(id)->show();
  }
  for (const Visibility& v : kModeTable) {
    control(v.id)->setVisible(v.shown[mode]);
  }
  for (int id : {kDateCounter, kTotalCounter, kExit}) {
    control(id)->show();
  }
  ApplyDeinterlaceImages();
}

// Both buttons take their picture from the same setting, so this has to run again after the
// setting changes for them to show it.
void MainWindow::ApplyDeinterlaceImages() {
  const bool on = state_.ConfigTable.IsOn(store::kInterlaceFilter);
  SetButtonBitmap(*button(kDeint),
                  on ? resources::kDeintOffActiveBitmap : resources::kDeintOffBitmap);
  SetButtonBitmap(*button(kDeintOn),
                  on ? resources::kDeintOnActiveBitmap : resources::kDeintOnBitmap);
}

// Several requests made before the event loop gets to them end in one paint pass, for instance
// during a resize by dragging.
void MainWindow::Invalidate() {
  if (paintPending_) {
    return;
  }
  paintPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the pass and not after it, so a request that arises while painting queues
        // another pass instead of being lost.
        paintPending_ = false;
        PaintPass();
      },
      Qt::QueuedConnection);
}

// Layout comes first because the drawing below depends on the sizes and rectangles it stores. A
// minimised window is skipped, which keeps its earlier layout.
void MainWindow::PaintPass() {
  if (isMinimized()) {
    return;
  }
  Relayout();
  const store::MatchState& match = state_.match;
  switch (state_.ScreenMode.load()) {
    case kLiveMode:
      if (hooks_.ShowStrip) hooks_.ShowStrip(match.stripStart);
      break;
    case kPlaybackMode:
      DrawSeekBar(1);
      // The first frame is asked for just when no playback is running; a running one is not
      // disturbed by a repaint.
      if (!state_.playbackRunning.load() && hooks_.ShowFirstFrame) hooks_.ShowFirstFrame();
      if (hooks_.ShowStrip) hooks_.ShowStrip(match.stripStart);
      break;
    case kFourViewMode:
      // Visibility is set again before the panes are drawn, so this repaint also completes a
      // change to the four view.
      SwitchMode(kFourViewMode);
      if (hooks_.DrawFitted) {
        // Panes 0 to 3 show slots 0 to 3; slot 4 is the copy used when two panes are exchanged and
        // is not drawn.
        for (int k = 0; k < 4; ++k) {
          hooks_.DrawFitted(kPaneIds[k], match.fourViewSlots[static_cast<std::size_t>(k)]);
        }
      }
      if (hooks_.ShowStrip) hooks_.ShowStrip(match.stripStart);
      break;
    case kSingleViewMode:
      if (hooks_.ShowSingleView) hooks_.ShowSingleView(match.singleViewName);
      break;
    default:
      // An unknown mode leaves the counters and the ID display untouched as well.
      return;
  }
  DrawCounters(match.dateMatchCount);
  DrawIdDisplay(state_.currentId.load());
}

// Once StopTimers has run, ending_ keeps a late call from starting the timer again while the
// window is closing.
void MainWindow::StartTimer1() {
  if (!ending_) {
    timer1_.start();
  }
}

void MainWindow::StopTimers() {
  ending_ = true;
  timer1_.stop();
}

// Live capture and playback update the play time on each tick, whereas the two still views redraw
// just when a refresh was requested.
void MainWindow::OnTimer() {
  const store::MatchState& match = state_.match;
  const auto showStrip = [&] {
    if (hooks_.ShowStrip) hooks_.ShowStrip(match.stripStart);
  };
  switch (state_.ScreenMode.load()) {
    case kPlaybackMode:
      DrawSeekBar(1);
      if (hooks_.ShowPlayTime) hooks_.ShowPlayTime();
      // The exchange reads and clears the request in one step. A request made by another thread
      // after it stays set and is served on the next tick.
      if (state_.refreshPending.exchange(false)) showStrip();
      break;
    case kLiveMode:
      if (hooks_.ShowPlayTime) hooks_.ShowPlayTime();
      if (state_.refreshPending.exchange(false)) showStrip();
      // The camera restart counts only once the old capture run has ended.
      if (state_.cameraRestartTicks > 0 && state_.captureThread.IsNone()) {
        // At 100 ms a tick, a value of 5 waits about half a second after the old capture thread
        // has gone. Because the outer test asks for more than 0, the restart happens once when the
        // count reaches 0.
        --state_.cameraRestartTicks;
        if (state_.cameraRestartTicks == 0) {
          const std::string previous = state_.recordPath.get();
          if (store::IsMedia(previous)) {
            // The file of the earlier run is moved before the new capture starts, so the new run's
            // own recording cannot be the one moved.
            platform::MoveToRecycleBin(previous, trash_, prompts_);
          }
          if (hooks_.StartCaptureThread) hooks_.StartCaptureThread();
        }
      }
      break;
    case kFourViewMode:
      if (state_.refreshPending.exchange(false)) {
        SwitchMode(kFourViewMode);
        if (hooks_.DrawFitted) {
          for (int k = 0; k < 4; ++k) {
            hooks_.DrawFitted(kPaneIds[k], match.fourViewSlots[static_cast<std::size_t>(k)]);
          }
        }
        showStrip();
      }
      break;
    case kSingleViewMode:
      if (state_.refreshPending.exchange(false)) {
        if (hooks_.ShowSingleView) hooks_.ShowSingleView(match.singleViewName);
        showStrip();
      }
      break;
    default:
      break;
  }
}

// The date count is a parameter and not read from the match state like the other two, so a caller
// can show a different number.
void MainWindow::DrawCounters(int dateCount) {
  const store::MatchState& match = state_.match;
  // The namespace is spelled out because the member function of the same name hides the free one.
  window::DrawCounters(canvas(kTotalCounter)->canvas(), canvas(kMatchCounter)->canvas(),
                       canvas(kDateCounter)->canvas(), match.totalCount, match.matchCount,
                       dateCount, state_.ScreenMode.load());
  for (int id : {kTotalCounter, kMatchCounter, kDateCounter}) {
    canvas(id)->present();
  }
}

void MainWindow::DrawIdDisplay(int id) {
  window::DrawIdDisplay(canvas(kIdDisplay)->canvas(), id);
  canvas(kIdDisplay)->present();
}

// Collects the shared values into one input first, so the painter works on a single set of numbers
// even if playback moves on while it draws.
void MainWindow::DrawSeekBar(int form) {
  SeekBarInput input;
  input.form = form;
  input.seekBarWidth = state_.seekBarWidth;
  input.seekBarHeight = state_.seekBarHeight;
  input.trimStart = state_.trimStart.load();
  input.trimEnd = state_.trimEnd.load();
  input.playbackFrame = state_.playbackFrame.load();
  input.shownFrameCount = state_.shownFrameCount.load();
  input.faceColour = state_.faceColour;
  const SeekBarResult result = window::DrawSeekBar(canvas(kSeekBar)->canvas(), input);
  // The painter hands back the trim end it used, and this is stored for later draws and for
  // trimming. If nothing was drawn, the stored value stays as it was.
  if (result.drawn) {
    state_.trimEnd.store(result.trimEnd);
  }
  canvas(kSeekBar)->present();
}

// An action has one handler; binding it again replaces the earlier one.
void MainWindow::BindKeyAction(KeyAction action, std::function<void()> handler) {
  keyActions_[action] = std::move(handler);
}

// The result says whether the key was consumed, not whether something happened. An action without
// a handler is still consumed: Escape maps to kNothing in the four modes and so does not reach
// QDialog, which would call reject().
bool MainWindow::PreTranslateKey(int key) {
  const KeyAction action = LookUpKey(state_.ScreenMode.load(), key);
  if (action == KeyAction::kPass) {
    return false;
  }
  const auto it = keyActions_.find(action);
  if (it != keyActions_.end() && it->second) {
    it->second();
  }
  return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only keys meant for this window: a keypad open over it handles its own.
  if (event->type() == QEvent::KeyPress &&
      (QApplication::activeModalWidget() == nullptr || QApplication::activeModalWidget() == this)) {
    // The filter sits on the application and sees the events of its other objects and windows too.
    // Qt hands a key press to the native window object before the focused widget; that object is
    // not a QWidget, so the cast fails there and the key acts once.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this &&
        PreTranslateKey(static_cast<QKeyEvent*>(event)->key())) {
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Invalidate();
}

void MainWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Invalidate();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close request becomes the cancel command, which ends the window.
  event->ignore();
  // Since the event is ignored, the window stays open until the handler of kCancel ends it;
  // without such a handler a close request has no effect.
  OnCommand(kCancel);
}

// Replaces the dialog's own reject(), which would hide the window at once, so that this way out
// runs the same cancel command as closing.
void MainWindow::reject() {
  OnCommand(kCancel);
}

// The picture controls let the mouse through, so presses on the areas arrive here.
void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    input_->OnLeftButtonDown(event->position().toPoint());
  }
  QDialog::mousePressEvent(event);
}

// Passed on with or without a pressed button, because mouse tracking is on; InputRouting decides
// by mode and dragActive_ what a move means.
void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  input_->OnMouseMove(event->position().toPoint());
  QDialog::mouseMoveEvent(event);
}

// The left button completes what the press began through hitIndex. The right button has no
// matching press handling here and goes straight to its hook.
void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    input_->OnLeftButtonUp(event->position().toPoint());
  } else if (event->button() == Qt::RightButton && hooks_.OnRightButtonUp) {
    hooks_.OnRightButtonUp(event->position().toPoint());
  }
  QDialog::mouseReleaseEvent(event);
}

void MainWindow::wheelEvent(QWheelEvent* event) {
  if (hooks_.OnWheel) {
    hooks_.OnWheel(event->position().toPoint(), event->angleDelta().y());
  }
  // Accepted even when no hook is set, so the wheel event is not passed on to a parent widget.
  event->accept();
}

}  // namespace tovira::window
