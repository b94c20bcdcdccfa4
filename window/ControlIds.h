#pragma once

// The controls of the main window by their numbers, and the menu commands.

namespace tovira::window {

enum ControlId : int {
  kOk = 1,
  kCancel = 2,
  kThumb0 = 1001,
  kThumb1 = 1003,
  kThumb2 = 1004,
  kThumb3 = 1005,
  kStop = 1007,
  kThumb4 = 1008,
  kStopDisp = 1009,
  kThumb5 = 1010,
  kThumb6 = 1011,
  kThumb7 = 1012,
  kThumb8 = 1013,
  kThumb9 = 1014,
  kPane0 = 1015,
  kPane1 = 1016,
  kPane2 = 1017,
  kPane3 = 1018,
  kSinglePicture = 1019,
  kVideoFrame = 1020,
  kMenuFrame1 = 1021,
  kMenuFrame2 = 1022,
  kDateCounter = 1026,
  kTrim = 1028,
  kTimeStrip = 1030,
  kSetId = 1034,
  kIdDisplay = 1035,
  kMatchCounter = 1036,
  kSeekBar = 1038,
  kUnused1041 = 1041,
  kLargeArea = 1045,
  kStillCap = 1046,
  kDeint = 1048,
  kRecord = 1049,
  kDate = 1050,
  kSetRefer = 1054,
  kBackup = 1056,
  kMenu = 1057,
  kExit = 1058,
  kTotalCounter = 1059,
  kDeintOn = 1060,
};

// The commands of the pop-up menus.
enum MenuCommand : int {
  kSaveAsItem = 32785,
  kClearPaneItem = 32786,
  kSearchByPictureDateItem = 32787,
  kDeleteToTrashItem = 32788,
  kSearchByPictureIdItem = 32789,
  kChangePictureIdItem = 32790,
  kPrintFourItem = 32807,
  kPrintLeftTwoItem = 32808,
  kPrintUpperTwoItem = 32811,
  kBackupItem = 32825,
  kBackupFolderItem = 32828,
  kReferenceNamesItem = 32867,
  kRestoreItem = 32883,
  kHelpItem = 32884,
  kAllReferenceFilesItem = 32886,
  kDeinterlaceOnItem = 32888,
  kDeinterlaceOffItem = 32890,
  kCamera1Item = 32891,       // "Camera n" is kCamera1Item + n - 1, up to five cameras
  kArchiveQueueItem = 32900,  // shown only when an archive is set
};
inline constexpr int kCameraItemCount = 5;

// Show reference set 0 to 9 (menu 152).
inline constexpr int kShowReferenceSetItems[10] = {32840, 32845, 32833, 32834, 32835,
                                                   32836, 32837, 32838, 32839, 32841};
// File the selected picture into reference set 0 to 9 (menus 147 and 156).
inline constexpr int kFileIntoReferenceSetItems[10] = {32847, 32849, 32858, 32859, 32860,
                                                       32861, 32862, 32863, 32864, 32865};

// The ten thumbnail cells, top to bottom.
inline constexpr int kThumbnailIds[10] = {kThumb0, kThumb1, kThumb2, kThumb3, kThumb4,
                                          kThumb5, kThumb6, kThumb7, kThumb8, kThumb9};
inline constexpr int kPaneIds[4] = {kPane0, kPane1, kPane2, kPane3};

}  // namespace tovira::window
