/*
 * Builds the three patterns and cuts group 1 of the first match out of page text. CompilePatterns
 * must have filled the Regex objects before ExtractFirstGroup searches with them, and
 * SongNameFromMatch converts what the name pattern captured.
 */
#include "app/extraction.h"

#include "platform/encoding.h"

namespace {

// The lazy group ends at the first closing quote that is followed directly by the next key, not at
// the first quote.
constexpr char kAudioUrlPattern[] = "playurl\":\"(.*?)\",\"playurl_video";
constexpr char kVideoUrlPattern[] = "playurl_video\":\"(.*?)\",\"poi_id";
constexpr char kSongNamePattern[] = "song_name\":\"(.*?)\",\"tail_name";

}  // namespace

void CompilePatterns(Regex& audioUrl, Regex& videoUrl, Regex& songName) {
  RegexCreate(audioUrl, std::string(kAudioUrlPattern));
  RegexCreate(videoUrl, std::string(kVideoUrlPattern));
  RegexCreate(songName, std::string(kSongNamePattern));
}

bool ExtractFirstGroup(const Regex& pattern, const Text& text, std::vector<SearchResult>& matches, Text& firstGroup) {
  matches = RegexSearchAll(pattern, text);
  if (matches.empty()) return false;
  firstGroup = GetSubMatchText(matches.front(), text, 1);
  return true;
}

Text SongNameFromMatch(const Text& match) { return ToText(ConvertEncoding(ToBytes(match), "UTF-8", "GB2312")); }
