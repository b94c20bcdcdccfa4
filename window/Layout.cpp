/*
 * Computes the rectangle of the video and of the controls around it from the client and capture
 * sizes. The video is fitted first, keeping the capture's proportions; the seek bar and the
 * buttons beside it follow from its position, while the right-hand column, thumbnails and panes
 * follow from the client size alone.
 */
#include "window/Layout.h"

#include <algorithm>

#include "window/ControlIds.h"

namespace tovira::window {

LayoutResult ComputeLayout(int clientWidth, int clientHeight, int captureWidth,
                           int captureHeight) {
  LayoutResult out;
  out.clientWidth = clientWidth;
  out.clientHeight = clientHeight;
  const int CW = std::max(clientWidth, kMinClientWidth);
  const int CH = std::max(clientHeight, kMinClientHeight);
  int W = captureWidth;
  int H = captureHeight;
  if (W <= 0 || H <= 0) {
    W = 640;
    H = 480;
  }

  int VH = CH - 178;
  if (VH > H) {
    // A video taller than the capture grows by just a fifth of the spare height: a client height
    // of 1000 with a capture height of 480 gives 80 + 480 = 560.
    VH = (CH - H - 120) / 5 + H;
  }
  int VW = CW - 284;
  // 64-bit products: a large capture size times a large window must not overflow.
  if (static_cast<long long>(W) * VH > static_cast<long long>(H) * VW) {
    VH = static_cast<int>(static_cast<long long>(H) * VW / W);
  } else {
    // At 850 × 500 with a 640 × 480 capture the height 322 is the limit, and the width becomes
    // 429.
    VW = static_cast<int>(static_cast<long long>(W) * VH / H);
  }

  out.seekBarWidth = VW;
  out.seekBarHeight = 29;
  const int VX = (CW - VW) / 2;
  out.seekBarLeft = VX;
  const int VY = (CH - VH) / 2 - 5;
  out.videoRect = {VX, VY, VW, VH};
  out.seekBarTop = VY + VH + 3;

  const int BX = CW - 84;
  const int SX = VX + VW + 8;
  const int P = (CH - 1) / 10;
  const int Q = P - 1;
  const int R = 4 * Q / 3;
  const int U = (CH - 6) / 2;
  int X0 = 85;
  int S = (CW - 172) / 2;
  // At R = 82 both branches give the same X0 and S, so the panes do not jump when the thumbnails
  // outgrow the reserved column.
  if (R > 82) {
    X0 = R + 3;
    S = (CW - 2 * R - 8) / 2;
  }

  // Without an area number a control gets its geometry but no entry in ControlRects, so hit
  // testing does not know it.
  auto place = [&out](int id, Rect r, int area = -1) {
    out.controls[id] = r;
    if (area >= 0) {
      out.ControlRects[static_cast<std::size_t>(area)] = r;
    }
  };
  place(kTotalCounter, {BX, 2, 82, 20});
  place(kExit, {BX, 22, 82, 60});
  place(kRecord, {BX, 84, 82, 80}, 26);
  place(kMatchCounter, {BX, 166, 82, 20});
  // setid is recorded in area 20 first and then replaced there by the ID display.
  place(kSetId, {BX, 208, 82, 58}, 20);
  place(kIdDisplay, {BX, 186, 83, 22}, 20);
  place(kDateCounter, {BX, 268, 82, 20});
  place(kDate, {BX, 288, 82, 80}, 21);
  place(kSetRefer, {BX, 370, 82, 80}, 17);
  place(kBackup, {BX, 2 * U - 158, 82, 80});
  place(kMenu, {BX, 2 * U - 76, 82, 80});
  place(kMenuFrame1, {BX, 2 * U - 76, 82, 80}, 16);
  place(kMenuFrame2, {BX, 2 * U - 76, 82, 80}, 16);
  place(kStillCap, {SX, VY, 55, 76}, 22);
  place(kDeint, {SX, VY + 82, 55, 55}, 24);
  place(kDeintOn, {SX, VY + 139, 55, 55}, 25);
  place(kTrim, {SX, out.seekBarTop - 26, 55, 55}, 23);
  place(kStop, {VX - 84 + VW / 2, VY - 82, 82, 80});
  place(kStopDisp, {VX + 2 + VW / 2, VY - 82, 82, 80});
  place(kTimeStrip, {VX, VY - 25, VW, 30});
  place(kSeekBar, {VX - 10, out.seekBarTop, VW + 12, 29});
  place(kVideoFrame, {VX, VY, VW, VH});
  place(kSinglePicture, {VX, VY, VW, VH}, 14);
  place(kLargeArea, {R + 2, 2, CW - R - 86, CH - 4});
  for (int k = 0; k < 10; ++k) {
    place(kThumbnailIds[k], {2, 2 + k * P, R, Q}, k);
  }
  place(kPane0, {X0, 2, S, U}, 10);
  place(kPane1, {X0 + S + 2, 2, S, U}, 11);
  place(kPane2, {X0, U + 4, S, U}, 12);
  place(kPane3, {X0 + S + 2, U + 4, S, U}, 13);
  return out;
}

}  // namespace tovira::window
