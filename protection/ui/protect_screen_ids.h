// The protection screen's own ids and colours, in one place for its set-up
// and its painting: the string table's texts and the skin's images it uses.
#pragma once

#include <cstdint>

#include "uikit/base/colorref.h"

namespace qx::protect_screen_ids {

// Texts of the screen (string table ids).
inline constexpr uint32_t kTextOn = 10001;
inline constexpr uint32_t kTextOff = 10063;
inline constexpr uint32_t kTextResetStorage = 10666;
inline constexpr uint32_t kTextFoldersHeader = 10749;
inline constexpr uint32_t kTextMasksHeader = 10815;
inline constexpr uint32_t kTextAddFolder = 11205;
inline constexpr uint32_t kTextDelete = 11270;
inline constexpr uint32_t kTextResetToDefaults = 11334;
inline constexpr uint32_t kTextAddMask = 10931;
inline constexpr uint32_t kTextProtectedFolders = 10772;
inline constexpr uint32_t kTextExclusionMasks = 10002;
inline constexpr uint32_t kTextFiles = 10741;
inline constexpr uint32_t kTextSubfolders = 10805;
inline constexpr uint32_t kTextPaths = 10869;
inline constexpr uint32_t kTextChooseFolder = 10710;
inline constexpr uint32_t kTextOtherPartition = 10333;
inline constexpr uint32_t kTextFolderRefused = 10643;
inline constexpr uint32_t kTextOk = 10150;
inline constexpr uint32_t kTextServiceCaption = 10273;
inline constexpr uint32_t kTextActivationFailed = 10342;
inline constexpr uint32_t kTextProtectionIs = 10726;
inline constexpr uint32_t kTextPellisk = 10530;
// "(%s, %s, %s, database size %s)": the three counts, each in the singular
// when it is one.
inline constexpr uint32_t kTextStatistics = 20407;
inline constexpr uint32_t kTextProtectedFile = 20408;
inline constexpr uint32_t kTextProtectedFiles = 20409;
inline constexpr uint32_t kTextFolder = 20410;
inline constexpr uint32_t kTextFolders = 20411;
inline constexpr uint32_t kTextDeletedFile = 20412;
inline constexpr uint32_t kTextDeletedFiles = 20413;
inline constexpr uint32_t kTextDescription = 11352;
inline constexpr uint32_t kTextServiceStopped = 20301;
inline constexpr uint32_t kTextSettingsUnreadable = 20302;

// Images of the screen.
inline constexpr int kImageOff = 432;
inline constexpr int kImageOn = 433;
inline constexpr int kImageTrack = 434;  // the switch's track
inline constexpr int kImageChecked = 436;
inline constexpr int kImageUnchecked = 437;
inline constexpr int kImagePartial = 438;
inline constexpr int kImageSectionClosed = 347;
inline constexpr int kImageSectionOpen = 361;

// The screen's and its lists' background, and the frame around a list.
inline constexpr Colorref kListBackground = Rgb(253, 252, 250);
inline constexpr Colorref kListFrame = Rgb(229, 229, 229);

}  // namespace qx::protect_screen_ids
