// Page bytes through the extraction that a download click makes: the page as
// text, the three patterns compiled by the tool, every match of each, group 1
// of the first, and the song name converted to GB2312.
//
// The matches are checked against plain string searches, which is what the
// patterns come to: a match starts at the first opening literal and its
// group runs to the first closing literal after it; the next search starts
// after that match. The name is checked character by character against
// iconv, so that a whole-or-nothing conversion cannot drop or keep a part.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/extraction.h"
#include "platform/encoding.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "tests/fuzz/check.h"

namespace {

struct Key {
  std::string_view open;
  std::string_view close;
};
constexpr Key kAudioUrl{"playurl\":\"", "\",\"playurl_video"};
constexpr Key kVideoUrl{"playurl_video\":\"", "\",\"poi_id"};
constexpr Key kSongName{"song_name\":\"", "\",\"tail_name"};

struct Expected {
  std::size_t start, groupStart, groupEnd, end;
};

std::vector<Expected> ExpectedMatches(std::string_view text, const Key& key) {
  std::vector<Expected> matches;
  for (std::size_t from = 0;;) {
    const std::size_t open = text.find(key.open, from);
    if (open == std::string_view::npos) break;
    const std::size_t group = open + key.open.size();
    const std::size_t close = text.find(key.close, group);
    if (close == std::string_view::npos) break;
    matches.push_back({open, group, close, close + key.close.size()});
    from = close + key.close.size();
  }
  return matches;
}

struct Patterns {
  Regex audioUrl, videoUrl, songName;
  Patterns() {
    RegexConstruct(audioUrl);
    RegexConstruct(videoUrl);
    RegexConstruct(songName);
    CompilePatterns(audioUrl, videoUrl, songName);
  }
};

// One extraction as the click makes it, checked; group 1 of the first match
// or nullopt when there is none.
std::optional<std::string> Extract(const Regex& pattern, const Key& key, const Text& page) {
  FUZZ_CHECK(pattern.compiled != nullptr, std::string(key.open));
  const std::string_view text = View(page);
  const std::vector<Expected> expected = ExpectedMatches(text, key);

  std::vector<SearchResult> matches(2);  // left over from an earlier search
  const Text before = std::string("earlier");
  Text group = before;
  const bool found = ExtractFirstGroup(pattern, page, matches, group);

  FUZZ_CHECK(found == !expected.empty(), std::string(key.open));
  FUZZ_CHECK(matches.size() == expected.size(), std::string(key.open) + ": " + std::to_string(matches.size()) +
                                                    " matches, expected " + std::to_string(expected.size()));
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const SearchResult& match = matches[i];
    const Expected& want = expected[i];
    FUZZ_CHECK(match.groups.size() == 2, std::to_string(match.groups.size()));
    const GroupSpan& whole = match.groups[0];
    const GroupSpan& inner = match.groups[1];
    FUZZ_CHECK(whole.matched && inner.matched, std::to_string(i));
    FUZZ_CHECK(whole.offset == want.start && whole.length == want.end - want.start,
               "match " + std::to_string(i) + " at " + std::to_string(whole.offset) + "+" +
                   std::to_string(whole.length) + ", expected " + std::to_string(want.start) + "+" +
                   std::to_string(want.end - want.start));
    FUZZ_CHECK(inner.offset == want.groupStart && inner.length == want.groupEnd - want.groupStart,
               "group of match " + std::to_string(i));
  }
  if (!found) {
    FUZZ_CHECK(group == before, "a search without a match changed the group");
    return std::nullopt;
  }

  const Expected& first = expected.front();
  const std::string_view want = text.substr(first.groupStart, first.groupEnd - first.groupStart);
  FUZZ_CHECK(group.has_value() && *group == want, fuzz::Shown(View(group)) + " != " + fuzz::Shown(want));
  // The group is the page's own bytes and never holds the closing literal.
  FUZZ_CHECK(want.find(key.close) == std::string_view::npos, fuzz::Shown(want));

  // Taken from a shorter text than the searched one, a group gives what
  // that text holds of it, never bytes from beyond it.
  const std::size_t cut = text.size() / 2;
  const Text shorter = std::string(text.substr(0, cut));
  int offset = 0;
  const Text partial = GetSubMatchText(matches.front(), shorter, 1, &offset);
  FUZZ_CHECK(offset == static_cast<int>(first.groupStart), std::to_string(offset));
  FUZZ_CHECK(partial.has_value() && want.substr(0, partial->size()) == *partial &&
                 partial->size() == (cut > first.groupStart ? std::min(cut, first.groupEnd) - first.groupStart : 0),
             fuzz::Shown(View(partial)));
  FUZZ_CHECK(View(GetSubMatchText(matches.front(), page, 2)).empty(), "a group the pattern lacks");
  FUZZ_CHECK(View(GetSubMatchText(matches.front(), page, -1)).empty(), "a negative group");
  return *group;
}

// The UTF-8 sequence that starts at `at`: its length, 0 when the lead byte or
// the continuation bytes are not those of a sequence.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// One character through its own converter; nullopt when it has no form.
std::optional<std::string> OneCharacter(iconv_t cd, std::string_view character) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(character.data());
  std::size_t inLeft = character.size();
  char out[16];
  char* outPtr = out;
  std::size_t outLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(outPtr - out));
}

// The name as the conversion rules give it: each character converted, or
// nothing at all.
std::optional<std::string> ExpectedName(std::string_view raw) {
  static const iconv_t cd = iconv_open("GB2312", "UTF-8");
  FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1), "iconv has no GB2312");
  std::string name;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t length = SequenceLength(raw, at);
    if (length == 0) return std::nullopt;
    const std::optional<std::string> converted = OneCharacter(cd, raw.substr(at, length));
    if (!converted) return std::nullopt;
    name += *converted;
    at += length;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

// EUC-CN: ASCII bytes, and pairs of bytes 0xA1-0xFE.
bool IsGb2312(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == 0) return false;
    if (c < 0x80) continue;
    if (c < 0xA1 || c > 0xFE || at + 1 >= text.size()) return false;
    const unsigned char second = static_cast<unsigned char>(text[++at]);
    if (second < 0xA1 || second > 0xFE) return false;
  }
  return true;
}

void CheckSongName(const std::string& raw) {
  const Text name = SongNameFromMatch(raw);
  const std::optional<std::string> expected = ExpectedName(raw);
  FUZZ_CHECK(name == expected, fuzz::Shown(raw) + " gave " + (name ? fuzz::Shown(*name) : "nothing") + ", expected " +
                                   (expected ? fuzz::Shown(*expected) : "nothing"));
  if (!name) return;
  FUZZ_CHECK(IsGb2312(*name), fuzz::Shown(*name));
  // GB2312 holds each of its characters once: back to UTF-8 is the raw name.
  bool ok = false;
  FUZZ_CHECK(ConvertEncoding(*name, "GB2312", "UTF-8", &ok) == raw && ok, fuzz::Shown(raw));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::KeepConvertersLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Patterns patterns;
  const Bytes body(reinterpret_cast<const char*>(data), size);

  // The page text ends at the first zero byte; bytes after it are never searched.
  const Text page = ToText(body);
  const std::string_view beforeZero = std::string_view(body).substr(0, body.find('\0'));
  FUZZ_CHECK(beforeZero.empty() ? !page.has_value() : page == std::string(beforeZero), "page text");
  if (IsEmpty(page)) return 0;

  if (const std::optional<std::string> raw = Extract(patterns.songName, kSongName, page)) CheckSongName(*raw);
  Extract(patterns.audioUrl, kAudioUrl, page);
  Extract(patterns.videoUrl, kVideoUrl, page);
  return 0;
}
