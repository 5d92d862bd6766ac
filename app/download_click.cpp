#include "app/download_click.h"

#include "app/download_event.h"
#include "app/extraction.h"
#include "app/file_name.h"
#include "app/globals.h"
#include "app/texts.h"
#include "app/ui/layout.h"
#include "platform/http_reader.h"
#include "platform/runtime.h"
#include "platform/special_folder.h"

namespace {

// Read, join and write back under one hold of the store, so that a line that
// a download event appends meanwhile is not lost.
void AppendBadAddressLine() {
  const auto lock = LockProperties();
  const Text log = ReadTextProperty(kMainWindow, kLogBox, kPropContent);
  WriteProperty(kMainWindow, kLogBox, kPropContent, -1, Text(Join({View(log), texts::kBadAddressLine})));
}

// True when the page at the typed address yields some text.
bool FetchPage() {
  AddressText = ReadTextProperty(kMainWindow, kAddressBox, kPropContent);
  PageText = ToText(HttpReadFile(AddressText));
  return !IsEmpty(PageText);
}

// True when the page names a song.
bool TakeSongName() {
  if (!ExtractFirstGroup(SongNamePattern, PageText, SearchMatches, MatchText)) return false;
  SongName = SongNameFromMatch(MatchText);
  return true;
}

// One mode's request: its media address out of the page, the four fields of
// the parameters that change per download, and the task. A refusal (a task
// still runs, an address the download manager cannot use) is silent.
void RequestDownload(const Regex& urlPattern, MediaKind kind) {
  if (!ExtractFirstGroup(urlPattern, PageText, SearchMatches, MatchText)) {
    AppendBadAddressLine();
    return;
  }
  DownloadParams.Url = IsEmpty(MatchText) ? Text() : MatchText;
  DownloadParams.ConnectionCount = 10;
  DownloadParams.SavePath = SavePathFor(GetSpecialFolder(kDesktopFolder), SongName, ExtensionOf(kind));
  DownloadParams.EventCallback = DownloadEventThunk;
  StartDownload(SongName, kind);
}

}  // namespace

void OnDownloadClicked() {
  if (!FetchPage()) {
    AppendBadAddressLine();
    return;
  }
  CompilePatterns(AudioUrlPattern, VideoUrlPattern, SongNamePattern);
  if (!TakeSongName()) {
    AppendBadAddressLine();
    return;
  }
  // Two tests of their own: the radios are exclusive, so one branch runs.
  if (ReadIntProperty(kMainWindow, kSongRadio, kPropSelected) == 1) RequestDownload(AudioUrlPattern, MediaKind::Song);
  if (ReadIntProperty(kMainWindow, kVideoRadio, kPropSelected) == 1) RequestDownload(VideoUrlPattern, MediaKind::Video);
}
