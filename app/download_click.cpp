#include "app/download_click.h"

#include "app/extraction.h"
#include "app/globals.h"
#include "app/texts.h"
#include "app/ui/layout.h"
#include "platform/http_reader.h"
#include "platform/runtime.h"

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
  Text name = SongNameFromMatch(MatchText);
  // A running task reads the name for its log line from its own thread.
  const auto lock = LockProperties();
  SongName = std::move(name);
  return true;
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
}
