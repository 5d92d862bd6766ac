/*
 * Tests text helpers: ToText on byte strings and integers, Join with missing texts,
 * ConvertEncoding's all-or-nothing result, and the GBK and UTF-8 conversions that replace what
 * cannot be represented. Most are tables of cases that print their input or name on failure.
 */
#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/text.h"

TEST(ToText, StopsAtTheFirstZeroByteAndGivesMissingForNothing) {
  struct Case {
    Bytes bytes;
    Text text;
  } cases[] = {
      {Bytes(), std::nullopt},
      {Bytes("\0", 1), std::nullopt},
      {Bytes("\0abc", 4), std::nullopt},
      {Bytes("ab\0de", 5), std::string("ab")},
      {Bytes("plain"), std::string("plain")},
  };
  // PrintToString shows which byte string failed, since several cases print alike.
  for (const Case& c : cases) EXPECT_EQ(ToText(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(ToText, WritesNumbersInDecimal) {
  EXPECT_EQ(ToText(int32_t{0}), "0");
  EXPECT_EQ(ToText(int32_t{28}), "28");
  // The most negative value, whose magnitude does not fit in int32_t.
  EXPECT_EQ(ToText(INT32_MIN), "-2147483648");
}

TEST(Join, CountsMissingTextsAsEmpty) {
  const Text missing;
  // The missing text adds nothing, so only the two other parts are joined.
  EXPECT_EQ(Join({View(missing), "\r\n", "a"}), "\r\na");
  EXPECT_EQ(ToBytes(missing), Bytes());
}

TEST(ConvertEncoding, IsWholeOrEmpty) {
  struct Case {
    const char* what;
    Bytes input;
    const char* from;
    const char* to;
    Bytes output;
    bool ok;
  } cases[] = {
      {"ascii", "Song", "UTF-8", "GB2312", "Song", true},
      {"gb2312 characters", "\xE6\xAD\x8C\xE6\x9B\xB2", "UTF-8", "GB2312", "\xB8\xE8\xC7\xFA", true},
      {"an emoji empties all", "a\xF0\x9F\x98\x80" "b", "UTF-8", "GB2312", "", false},
      {"a GBK-only character empties all", "\xE4\xB8\x9F", "UTF-8", "GB2312", "", false},  // 丟
      {"invalid utf-8", "ab\xFF", "UTF-8", "GB2312", "", false},
      {"cut short at the end", "ab\xE6\xAD", "UTF-8", "GB2312", "", false},
      {"unknown encoding", "ab", "UTF-8", "NO-SUCH-CODE", "", false},
      {"empty input", "", "UTF-8", "GB2312", "", true},
  };
  for (const Case& c : cases) {
    // ok starts opposite to the expected value, so the check fails unless ConvertEncoding writes
    // the flag on that path.
    bool ok = !c.ok;
    EXPECT_EQ(ConvertEncoding(c.input, c.from, c.to, &ok), c.output) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

TEST(EdgeConversions, RoundTripAndReplaceWhatTheOtherSideLacks) {
  EXPECT_EQ(GbkToUtf8("\xB8\xE8\xC7\xFA" "MV"), "\xE6\xAD\x8C\xE6\x9B\xB2" "MV");
  EXPECT_EQ(Utf8ToGbk("\xE6\xAD\x8C\xE6\x9B\xB2" "MV"), "\xB8\xE8\xC7\xFA" "MV");
  // Unlike ConvertEncoding, which empties all, a character with no GBK form becomes "?" and the
  // rest is kept.
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");
  // A byte that is not valid GBK becomes a three-byte replacement sequence, with its neighbours
  // kept.
  EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}
