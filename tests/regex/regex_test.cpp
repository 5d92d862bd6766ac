#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/regex.h"

namespace {

Regex Compile(const std::string& pattern, bool caseSensitive = true) {
  Regex regex;
  RegexConstruct(regex);
  EXPECT_TRUE(RegexCreate(regex, pattern, caseSensitive)) << pattern;
  return regex;
}

// Group `group` of every match, as GetSubMatchText gives it.
std::vector<std::string> Groups(const Regex& regex, const std::string& text, int group) {
  std::vector<std::string> groups;
  const Text searched = text;
  for (const SearchResult& result : RegexSearchAll(regex, searched)) {
    groups.push_back(GetSubMatchText(result, searched, group).value_or("<missing>"));
  }
  return groups;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(RegexMatching, FollowsTheRulesForBytesLineBreaksAndLaziness) {
  struct Case {
    const char* what;
    std::string pattern;
    std::string text;
    Strings groups;  // group 1 of each match
  } cases[] = {
      {"dot takes a line feed", "<(.*?)>", "<a\nb>", {"a\nb"}},
      {"dot takes a carriage return and a form feed", "<(.*?)>", "<a\r\fb>", {"a\r\fb"}},
      {"lazy group stops at the first closing literal", "<(.*?)>", "<a>b>", {"a"}},
      {"walk finds every match in order", "k=(.*?);", "k=1;x k=22; k=;", {"1", "22", ""}},
      {"matches never overlap", "a(.*?)a", "aXaYaZa", {"X", "Z"}},
      {"a utf-8 character is three bytes to '.'", "x(...)y", "x\xE6\xAD\x8Cy", {"\xE6\xAD\x8C"}},
      {"bytes above 0x7f match themselves", "\xE6(.)\x8C", "\xE6\xAD\x8C", {"\xAD"}},
      {"case-sensitive by default", "key:(.)", "KEY:a key:b", {"b"}},
      {"no match gives no element", "song(.*?)tail", "song without its end", {}},
      {"an empty match does not stall the walk", "(x*)", "ab", {"", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Groups(Compile(c.pattern), c.text, 1), c.groups) << c.what;
  }
}

TEST(RegexMatching, CaseCanBeIgnoredOnRequest) {
  EXPECT_EQ(Groups(Compile("key:(.)", false), "KEY:a key:b", 1), (Strings{"a", "b"}));
}

TEST(RegexMatching, ResultsRecordOffsetsAndLengthsOfEachGroup) {
  const Regex regex = Compile("b(c+)|(z)");
  const std::vector<SearchResult> results = RegexSearchAll(regex, std::string("abccd z"));
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].groups.size(), 3u);
  EXPECT_TRUE(results[0].groups[0].matched);
  EXPECT_EQ(results[0].groups[0].offset, 1u);
  EXPECT_EQ(results[0].groups[0].length, 3u);
  EXPECT_EQ(results[0].groups[1].offset, 2u);
  EXPECT_EQ(results[0].groups[1].length, 2u);
  EXPECT_FALSE(results[0].groups[2].matched);
  EXPECT_FALSE(results[1].groups[1].matched);
  EXPECT_EQ(results[1].groups[2].offset, 6u);
}

TEST(RegexMatching, LaterSearchesStillSeeTheBytesBeforeThem) {
  // A search that resumes mid-text must not take its start for the text's.
  EXPECT_EQ(Groups(Compile("\\A(.)"), "abc", 1), Strings{"a"});
  EXPECT_EQ(Groups(Compile("(?<=a)(b)"), "bab", 1), Strings{"b"});
}

TEST(RegexMatching, AnEngineErrorEndsTheWalkWithTheMatchesFoundBefore) {
  // Nested stars over a long run of 'a' without a 'b' exceed the engine's
  // bounds of work; the first match comes before that run.
  const Regex regex = Compile("(a*)*b");
  const std::string run(60, 'a');
  const std::vector<SearchResult> results = RegexSearchAll(regex, "ab" + run);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].groups[0].offset, 0u);
  EXPECT_EQ(results[0].groups[0].length, 2u);
  EXPECT_TRUE(RegexSearchAll(regex, run).empty());
}

TEST(RegexCreate, AnInvalidPatternLeavesTheObjectEmpty) {
  Regex regex = Compile("(a)");
  EXPECT_FALSE(RegexCreate(regex, std::string("(a")));
  EXPECT_TRUE(RegexSearchAll(regex, std::string("a")).empty());
  EXPECT_TRUE(RegexCreate(regex, std::string("b(.)")));
  EXPECT_EQ(Groups(regex, "a bc", 1), Strings{"c"});
  RegexDestruct(regex);
  EXPECT_TRUE(RegexSearchAll(regex, std::string("bc")).empty());
}

TEST(RegexSearchAll, AnEmptyObjectOrTextGivesNoMatch) {
  Regex empty;
  RegexConstruct(empty);
  EXPECT_TRUE(RegexSearchAll(empty, std::string("abc")).empty());
  const Regex any = Compile("(x*)");
  EXPECT_TRUE(RegexSearchAll(any, std::nullopt).empty());
  EXPECT_TRUE(RegexSearchAll(any, std::string()).empty());
}

TEST(GetSubMatchText, CopiesWithinTheHandedTextOnly) {
  const Regex regex = Compile("c(d+)|(q)");
  const Text searched = std::string("abcddd");
  const std::vector<SearchResult> results = RegexSearchAll(regex, searched);
  ASSERT_EQ(results.size(), 1u);
  const SearchResult& result = results[0];

  int offset = 0;
  EXPECT_EQ(GetSubMatchText(result, searched, 1, &offset), "ddd");
  EXPECT_EQ(offset, 3);
  // A group that took no part, or one the pattern lacks, is the empty text.
  EXPECT_EQ(GetSubMatchText(result, searched, 2, &offset), "");
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(GetSubMatchText(result, searched, 7), "");
  EXPECT_EQ(GetSubMatchText(result, searched, -1), "");
  // Handed a shorter text, it stops at that text's end.
  EXPECT_EQ(GetSubMatchText(result, std::string("abcdd"), 1), "dd");
  EXPECT_EQ(GetSubMatchText(result, std::string("ab"), 1), "");
  EXPECT_EQ(GetSubMatchText(result, std::nullopt, 1), "");

  SearchResult released = result;
  SearchResultDestruct(released);
  EXPECT_EQ(GetSubMatchText(released, searched, 1), "");
}

// Patterns of the form OPEN(.*?)CLOSE, as the tool's are, must give exactly
// the matches of the general engine however their literals are searched:
// compared here with the same pattern written so that it is no such form
// (its last byte as a one-byte class), over texts built from pieces of both
// literals.
TEST(RegexMatching, KeyToKeyPatternsMatchAsTheGeneralEngineDoes) {
  struct Pair {
    std::string pattern;
    std::string general;
  } pairs[] = {
      {"song_name\":\"(.*?)\",\"tail_name", "song_name\":\"(.*?)\",\"tail_nam[e]"},
      {"playurl\":\"(.*?)\",\"playurl_video", "playurl\":\"(.*?)\",\"playurl_vide[o]"},
      {"playurl_video\":\"(.*?)\",\"poi_id", "playurl_video\":\"(.*?)\",\"poi_i[d]"},
      {"aa(.*?)aa", "aa(.*?)a[a]"},  // literals that overlap themselves and each other
      {"ab(.*?)ba", "ab(.*?)b[a]"},
      {"x\\.(.*?)\\)", "x\\.(.*?)[)]"},  // escaped metacharacters
  };
  std::mt19937 random(3);
  for (const Pair& pair : pairs) {
    const Regex fast = Compile(pair.pattern);
    const Regex general = Compile(pair.general);
    const std::string open = pair.pattern.substr(0, pair.pattern.find("(.*?)"));
    const std::string close = pair.pattern.substr(pair.pattern.find("(.*?)") + 5);
    const std::vector<std::string> pieces = {
        open, close, open.substr(0, open.size() / 2), close.substr(close.size() / 2), "\"", ",", "\n", "\r",
        std::string(1, '\0'), "x", "a", "b", ".", ")", "\xE6\xAD\x8C"};
    for (int round = 0; round < 3000; ++round) {
      std::string text;
      for (int n = random() % 12; n > 0; --n) text += pieces[random() % pieces.size()];
      const std::vector<SearchResult> expected = RegexSearchAll(general, text);
      const std::vector<SearchResult> actual = RegexSearchAll(fast, text);
      ASSERT_EQ(actual.size(), expected.size()) << pair.pattern << " in " << testing::PrintToString(text);
      for (std::size_t m = 0; m < expected.size(); ++m) {
        for (std::size_t g = 0; g < 2; ++g) {
          const GroupSpan& e = expected[m].groups[g];
          const GroupSpan& a = actual[m].groups[g];
          ASSERT_TRUE(a.matched == e.matched && a.offset == e.offset && a.length == e.length)
              << pair.pattern << " in " << testing::PrintToString(text) << ", match " << m << ", group " << g;
        }
      }
    }
  }
}

TEST(RegexMatching, PatternsThatOnlyLookLikeKeyToKeyKeepTheirMeaning) {
  struct Case {
    std::string pattern;
    std::string text;
    Strings groups;
  } cases[] = {
      {"a\\d(.*?)b", "axyb a1xyb", {"xy"}},                 // a class, not a 'd'
      {"k(.*?)v+", "kxvv kyv", {"x", "y"}},                 // a repeat after the close
      {"k(.*?)\\<w", "kaw k w", {"aw k "}},                 // a word start, not a '<'
      {"K(.*?)v", "kxv Kyv", {"y"}},                        // case-sensitive by default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Groups(Compile(c.pattern), c.text, 1), c.groups) << c.pattern;
  }
  EXPECT_EQ(Groups(Compile("k(.*?)v", false), "Kxv kyV", 1), (Strings{"x", "y"}));
}
