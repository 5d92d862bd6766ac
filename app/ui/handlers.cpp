#include "app/ui/handlers.h"

#include "app/texts.h"
#include "app/ui/layout.h"
#include "platform/runtime.h"

namespace {

bool IsSelected(uint32_t radio) { return ReadIntProperty(kMainWindow, radio, kPropSelected) == 1; }

void WriteLog(const char* text) { WriteProperty(kMainWindow, kLogBox, kPropContent, -1, Text(text)); }

}  // namespace

void OnMainWindowCreated() {}

// A click on a radio, even the selected one, starts the log anew under the
// mode's header; the kit has selected the radio before this runs.
void OnSongModeSelected() {
  if (IsSelected(kSongRadio)) WriteLog(texts::kSongHeader);
}

void OnVideoModeSelected() {
  if (IsSelected(kVideoRadio)) WriteLog(texts::kVideoHeader);
}

// Two tests of their own rather than one test and its else: the header
// follows whatever the radios say.
void OnClearLogClicked() {
  if (IsSelected(kSongRadio)) WriteLog(texts::kSongHeader);
  if (IsSelected(kVideoRadio)) WriteLog(texts::kVideoHeader);
}

void OnClearAddressClicked() { WriteProperty(kMainWindow, kAddressBox, kPropContent, -1, Text(std::string())); }
