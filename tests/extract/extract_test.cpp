#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/extraction.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace {

struct Patterns {
  Patterns() {
    RegexConstruct(audioUrl);
    RegexConstruct(videoUrl);
    RegexConstruct(songName);
    CompilePatterns(audioUrl, videoUrl, songName);
  }
  Regex audioUrl, videoUrl, songName;
};

// What the extraction makes of fetched bytes: the bytes as page text, the
// first match of the name's pattern, and that name in GB2312. What a click
// does when nothing is found is the click handler's, and is checked with the
// window (tests/e2e).
struct Outcome {
  bool found = false;  // ExtractFirstGroup's answer
  std::size_t matches = 0;
  Text match;
  Text name;  // taken only when something was found
};

constexpr char kEarlierMatch[] = "earlier match";

Outcome TakeName(const Bytes& body) {
  Outcome outcome;
  outcome.match = std::string(kEarlierMatch);
  Patterns patterns;
  std::vector<SearchResult> matches(3);  // left over from an earlier search
  outcome.found = ExtractFirstGroup(patterns.songName, ToText(body), matches, outcome.match);
  outcome.matches = matches.size();
  if (outcome.found) outcome.name = SongNameFromMatch(outcome.match);
  return outcome;
}

// A page whose JSON holds the name between its two keys.
Bytes Page(const std::string& value) {
  return R"(<script>window.__DATA__={"detail":{"song_name":")" + value + R"(","tail_name":"from the app"}};</script>)";
}

}  // namespace

TEST(SongNameExtraction, TakesTheNameAsTheCasesDemand) {
  struct Case {
    const char* what;
    Bytes page;
    bool found;
    std::string match;  // group 1 as captured; the earlier value when nothing is found
    std::string name;   // the GB2312 name, empty when missing; unused when nothing is found
  } cases[] = {
      {"ascii", Page("Yesterday Once More"), true, "Yesterday Once More", "Yesterday Once More"},
      {"chinese that GB2312 holds", Page("\xE6\xAD\x8C\xE6\x9B\xB2 01"), true, "\xE6\xAD\x8C\xE6\x9B\xB2 01",
       "\xB8\xE8\xC7\xFA 01"},
      {"an emoji empties the name", Page("La\xF0\x9F\x8E\xB5"), true, "La\xF0\x9F\x8E\xB5", ""},
      {"a character only GBK holds empties the name", Page("\xE4\xB8\x9F"), true, "\xE4\xB8\x9F", ""},
      {"invalid utf-8 empties the name", Page("ab\xC3"), true, "ab\xC3", ""},
      {"an empty value", Page(""), true, "", ""},
      {"json escapes are kept", Page(R"(\u6b4c AC\/DC \"live\")"), true, R"(\u6b4c AC\/DC \"live\")",
       R"(\u6b4c AC\/DC \"live\")"},
      {"the first occurrence wins", Page("First") + Page("Second"), true, "First", "First"},
      {"a longer key ending in song_name counts", R"({"origin_song_name":"Origin","tail_name":""})", true, "Origin",
       "Origin"},
      {"a key between the literals is taken along", R"({"song_name":"Song","singer":"Me","tail_name":""})", true,
       R"(Song","singer":"Me)", R"(Song","singer":"Me)"},
      {"the first opening literal runs to the first closing one after it",
       R"({"song_name":"A"}, {"song_name":"B","tail_name":""})", true, R"(A"}, {"song_name":"B)",
       R"(A"}, {"song_name":"B)"},
      {"a line break is kept", Page("Line one\r\nLine two"), true, "Line one\r\nLine two", "Line one\r\nLine two"},
      {"pretty-printed json does not match", R"({"song_name": "Spaced", "tail_name": ""})", false, kEarlierMatch, ""},
      {"a key in another case does not match", R"({"Song_Name":"Upper","tail_name":""})", false, kEarlierMatch, ""},
      {"a page without the keys", "<html><body>Not found</body></html>", false, kEarlierMatch, ""},
      {"nothing after the first zero byte is searched", Bytes("<html>\0", 7) + Page("Hidden"), false, kEarlierMatch,
       ""},
      {"a zero byte inside the value cuts the page", Page(std::string("Cut\0Off", 7)), false, kEarlierMatch, ""},
      {"a page that begins with a zero byte is empty", Bytes("\0", 1) + Page("Hidden"), false, kEarlierMatch, ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = TakeName(c.page);
    EXPECT_EQ(outcome.found, c.found) << c.what;
    EXPECT_EQ(View(outcome.match), c.match) << c.what;
    if (c.found) {
      EXPECT_EQ(View(outcome.name), c.name) << c.what;
    } else {
      EXPECT_EQ(outcome.matches, 0u) << c.what << ": matches of the earlier search are left";
    }
  }
}

TEST(SongNameExtraction, KeepsEveryMatchOfTheSearch) {
  EXPECT_EQ(TakeName(Page("First") + Page("Second") + Page("Third")).matches, 3u);
}

TEST(ExtractFirstGroup, FindsEachAddressByTheKeyThatFollowsIt) {
  const Text page = std::string(
      R"({"song_name":"Song","tail_name":"","playurl":"http:\/\/media.example\/a.mp3",)"
      R"("playurl_video":"http:\/\/media.example\/v.mp4","poi_id":"7"})");
  Patterns patterns;
  std::vector<SearchResult> matches;
  Text match;
  ASSERT_TRUE(ExtractFirstGroup(patterns.audioUrl, page, matches, match));
  EXPECT_EQ(match, R"(http:\/\/media.example\/a.mp3)");
  ASSERT_TRUE(ExtractFirstGroup(patterns.videoUrl, page, matches, match));
  EXPECT_EQ(match, R"(http:\/\/media.example\/v.mp4)");
  ASSERT_TRUE(ExtractFirstGroup(patterns.songName, page, matches, match));
  EXPECT_EQ(match, "Song");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].groups[1].offset, page->find("Song"));

  // Compiled again on the next click, the patterns find the same.
  CompilePatterns(patterns.audioUrl, patterns.videoUrl, patterns.songName);
  ASSERT_TRUE(ExtractFirstGroup(patterns.audioUrl, page, matches, match));
  EXPECT_EQ(match, R"(http:\/\/media.example\/a.mp3)");
}
