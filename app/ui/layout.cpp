// The main window as data: its units in stacking order (the first on top),
// with their places, texts, fonts, first values and bound handlers.
#include "app/ui/layout.h"

#include "app/download_click.h"
#include "app/texts.h"
#include "app/ui/handlers.h"
#include "platform/runtime.h"

namespace {

constexpr char kIcon[] = ":/melquin/melquin.ico";
constexpr char kBackground[] = ":/melquin/background.jpg";
constexpr char kTitleBarSkin[] = ":/melquin/titlebar/";

// Every sized font in the window is the one named by texts::kSongFont; only the pixel size
// differs, at 12, 18, 20 or 24.
constexpr FontSpec kSong(int pixels) { return FontSpec{texts::kSongFont, pixels}; }

// Builds the program's only window; ProgramWindowLayouts runs it once and keeps the result.
std::vector<WindowLayout> MakeLayouts() {
  // A 392 x 293 window, centred and closed by Esc; its units start empty and are set by the next
  // statement.
  WindowLayout main{
      .id = kMainWindow,
      .caption = texts::kWindowCaption,
      .width = 392,
      .height = 293,
      .centred = true,
      .escCloses = true,
      .icon = kIcon,
      .onCreated = OnMainWindowCreated,
      .units = {},
  };
  // The order is the stacking order, so the controls lie above the background picture and the
  // frame, which come last. The address label comes after the address box and lies under it where
  // they overlap by four pixels. SongRadio starts selected (value 1), and the log's first text is
  // the song header to match. OnDownloadClicked and OnClearLogClicked read these radios. The
  // background picture is the frame's child, not the window's, placed one pixel off the top left
  // and a few pixels taller than the window.
  main.units = {
      {.role = "ProgressBar", .id = kProgressBar, .kind = UnitKind::ProgressBar, .parent = kMainWindow,
       .left = 0, .top = 112, .width = 392, .height = 16, .text = nullptr, .font = {}, .value = 0},
      {.role = "VideoRadio", .id = kVideoRadio, .kind = UnitKind::RadioButton, .parent = kMainWindow,
       .left = 329, .top = 88, .width = 47, .height = 24, .text = texts::kVideoRadio, .font = {}, .value = 0,
       .onEvent0 = OnVideoModeSelected},
      {.role = "SongRadio", .id = kSongRadio, .kind = UnitKind::RadioButton, .parent = kMainWindow,
       .left = 329, .top = 64, .width = 47, .height = 24, .text = texts::kSongRadio, .font = {}, .value = 1,
       .onEvent0 = OnSongModeSelected},
      {.role = "DownloadButton", .id = kDownloadButton, .kind = UnitKind::Button, .parent = kMainWindow,
       .left = 112, .top = 64, .width = 208, .height = 48, .text = texts::kDownload, .font = kSong(24), .value = 0,
       .onEvent0 = OnDownloadClicked},
      {.role = "ClearLogButton", .id = kClearLogButton, .kind = UnitKind::Button, .parent = kMainWindow,
       .left = 1, .top = 88, .width = 110, .height = 24, .text = texts::kClearLog, .font = kSong(12), .value = 0,
       .onEvent0 = OnClearLogClicked},
      {.role = "ClearAddressButton", .id = kClearAddressButton, .kind = UnitKind::Button, .parent = kMainWindow,
       .left = 1, .top = 64, .width = 110, .height = 24, .text = texts::kClearAddress, .font = kSong(12),
       .value = 0, .onEvent0 = OnClearAddressClicked},
      {.role = "AddressBox", .id = kAddressBox, .kind = UnitKind::EditBox, .parent = kMainWindow,
       .left = 80, .top = 31, .width = 312, .height = 32, .text = "", .font = kSong(20), .value = 0},
      {.role = "AddressLabel", .id = kAddressLabel, .kind = UnitKind::Label, .parent = kMainWindow,
       .left = 6, .top = 33, .width = 78, .height = 32, .text = texts::kAddressLabel, .font = kSong(20), .value = 0},
      {.role = "LogBox", .id = kLogBox, .kind = UnitKind::EditBox, .parent = kMainWindow,
       .left = 1, .top = 128, .width = 391, .height = 167, .text = texts::kSongHeader, .font = kSong(18),
       .value = 0, .multiLine = true, .readOnly = true, .verticalScrollBar = true},
      // Display mode 1: the picture scaled to the whole box.
      {.role = "BackgroundPicture", .id = kBackgroundPicture, .kind = UnitKind::Picture, .parent = kFrameControl,
       .left = -1, .top = -1, .width = 392, .height = 296, .text = nullptr, .font = {}, .value = 1,
       .picture = kBackground},
      // Stored at 48 x 48; the kit spreads the frame over the whole window.
      {.role = "FrameControl", .id = kFrameControl, .kind = UnitKind::Frame, .parent = kMainWindow,
       .left = 0, .top = 0, .width = 48, .height = 48, .text = texts::kWindowCaption, .font = kSong(12), .value = 0,
       .picture = kIcon, .skin = kTitleBarSkin},
  };
  // A list of one, the main window.
  return {main};
}

}  // namespace

// Every call gets the same vector, built on first use. A function-local static is initialised only
// once, even when threads race, and the reference stays valid until static destruction.
const std::vector<WindowLayout>& ProgramWindowLayouts() {
  static const std::vector<WindowLayout> layouts = MakeLayouts();
  return layouts;
}
