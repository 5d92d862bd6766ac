// The main window and its controls, as the handlers address them.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMainWindow = 0x52010001;

inline constexpr uint32_t kProgressBar = 0x160100C5;
inline constexpr uint32_t kVideoRadio = 0x16010041;
inline constexpr uint32_t kSongRadio = 0x16010040;
inline constexpr uint32_t kDownloadButton = 0x16010039;
inline constexpr uint32_t kClearLogButton = 0x16010042;
inline constexpr uint32_t kClearAddressButton = 0x1601003F;
inline constexpr uint32_t kAddressBox = 0x1601003B;
inline constexpr uint32_t kAddressLabel = 0x1601003A;
inline constexpr uint32_t kLogBox = 0x16010038;
inline constexpr uint32_t kBackgroundPicture = 0x16010043;
inline constexpr uint32_t kFrameControl = 0x16010002;

// Property indices that the handlers use.
inline constexpr int kPropContent = 8;   // an edit box's text, the bar's position
inline constexpr int kPropSelected = 10;  // a radio's selected state, 1 or 0
inline constexpr int kPropTitle = 33;     // the frame's title
