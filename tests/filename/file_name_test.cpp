/*
 * Tests the turning of a GBK song name into a file name and a save path. FileNameForm replaces the
 * reserved characters and the control bytes with '_'. It reads a lead byte in 0x81..0xFE together
 * with a following byte that can be a second byte as one character, so a second byte equal to '\'
 * or '|' stays. SavePathFor joins folder, form and extension, and cuts the form at a character
 * boundary so that the numbered path stays within both byte limits, which the last loop checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/file_name.h"
#include "platform/encoding.h"

namespace {

std::string Repeat(std::string_view part, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += part;
  return s;
}

// GBK bytes of a few characters.
constexpr char kSong[] = "\xB8\xE8";            // 歌
// Each pair is one GBK character, so its second byte must stay even though, read alone, it would
// be replaced.
constexpr char kBackslashSecond[] = "\xD5\x5C";  // 誠: its second byte is '\'
constexpr char kBarSecond[] = "\x81\x7C";        // 亅: its second byte is '|'

// A lead byte before a byte that cannot be second stands alone, and that next byte is then judged
// by itself: in "\x81/" the '/' still becomes '_'. A lead byte at the end is kept. 0x80 and 0xFF
// never start a pair.
TEST(FileNameForm, ReplacesReservedAndControlCharactersOnly) {
  struct Case {
    const char* what;
    Text name;
    std::string form;
  } cases[] = {
      {"reserved", std::string("a\\b/c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j"},
      {"control", std::string("\x01" "a\t\r\n\x1F" "b\x7F", 8), "_a____b_"},
      {"a zero byte", std::string("a\0b", 3), "a_b"},
      {"everything else stays", std::string("Song (live) [v2] #1 & co. 'x' ~+=,;!@$%^_"),
       "Song (live) [v2] #1 & co. 'x' ~+=,;!@$%^_"},
      {"Chinese", std::string("\xB8\xE8\xC7\xFA" "MV"), "\xB8\xE8\xC7\xFA" "MV"},
      {"second byte '\\' kept", std::string("a") + kBackslashSecond + "\\", std::string("a") + kBackslashSecond + "_"},
      {"second byte '|' kept", std::string(kBarSecond) + "|" + kBarSecond, std::string(kBarSecond) + "_" + kBarSecond},
      {"a lead byte before a byte that cannot be second", std::string("\x81/\x81\x01"), "\x81_\x81_"},
      {"DEL is never a second byte", std::string("\x87\x7F" "a\xFE\x7F", 5), "\x87_a\xFE_"},
      {"a lone trailing lead byte", std::string("ab\xFE"), "ab\xFE"},
      {"0x80 and 0xFF are single bytes", std::string("\x80/\xFF/"), "\x80_\xFF_"},
      {"empty", std::string(), ""},
      {"missing", std::nullopt, ""},
  };
  // A missing name (nullopt) gives an empty form, the same as an empty name.
  for (const Case& c : cases) EXPECT_EQ(FileNameForm(c.name), c.form) << c.what;
}

TEST(SavePathFor, JoinsFolderNameAndExtension) {
  const Text desktop = std::string("/home/u/Desktop/");
  EXPECT_EQ(SavePathFor(desktop, std::string("Song"), ".mp3"), "/home/u/Desktop/Song.mp3");
  EXPECT_EQ(SavePathFor(desktop, std::string("a/b:c"), ".mp4"), "/home/u/Desktop/a_b_c.mp4");
  // An empty or missing name leaves only the extension, so the file name starts with the dot.
  EXPECT_EQ(SavePathFor(desktop, std::string(), ".mp3"), "/home/u/Desktop/.mp3");
  EXPECT_EQ(SavePathFor(desktop, std::nullopt, ".mp3"), "/home/u/Desktop/.mp3");
  // Without a folder nothing comes before the name.
  EXPECT_EQ(SavePathFor(std::nullopt, std::string("Song"), ".mp3"), "Song.mp3") << "no folder: a relative path";
}

// The name is cut so that the longest numbered path fits 259 GBK bytes and
// its file part 255 UTF-8 bytes.
TEST(SavePathFor, CutsALongNameAtACharacterBoundary) {
  const std::string desktop = "/home/u/Desktop/";  // 16 bytes: room for 259 - 16 - 4 - 4 = 235
  const std::string deep = "/" + Repeat("d", 238) + "/";  // 240 bytes: room for 11
  // An ASCII name of 236 bytes needs 16 + 236 + 4 + 4 = 260 bytes, one past 259. In the deep
  // folder, "ab" and 4 pairs take 10 of the 11 bytes; a fifth pair would need 12, and cutting
  // after its first byte would split the character. A folder of 250 bytes leaves 259 - 250 - 8 = 1
  // byte. One of 254 bytes leaves less than nothing, so the name drops out.
  struct Case {
    const char* what;
    std::string folder;
    std::string name;
    std::string kept;
  } cases[] = {
      {"ASCII that just fits", desktop, Repeat("a", 235), Repeat("a", 235)},
      {"ASCII one byte too long", desktop, Repeat("a", 236), Repeat("a", 235)},
      {"long ASCII", desktop, Repeat("a", 5000), Repeat("a", 235)},
      {"replaced characters count too", desktop, Repeat("/", 300), Repeat("_", 235)},
      // 82 characters are 246 UTF-8 bytes, + "(99).mp3" 254; GBK would allow 117.
      {"Chinese: UTF-8 binds first", desktop, Repeat(kSong, 200), Repeat(kSong, 82)},
      {"Chinese that just fits", desktop, Repeat(kSong, 82), Repeat(kSong, 82)},
      // A byte that is no GBK character is one U+FFFD of 3 bytes in UTF-8.
      {"bytes that are no characters", desktop, Repeat("\xFF", 200), Repeat("\xFF", 82)},
      {"a deep folder, ASCII", deep, Repeat("a", 50), Repeat("a", 11)},
      {"a deep folder: no half character", deep, "a" + Repeat(kSong, 20), "a" + Repeat(kSong, 5)},
      {"a deep folder: pair ending in '\\' kept whole", deep, "ab" + Repeat(kBackslashSecond, 20),
       "ab" + Repeat(kBackslashSecond, 4)},
      {"a folder with room for one byte", "/" + Repeat("d", 248) + "/", "Song", "S"},
      {"a folder with no room left", "/" + Repeat("d", 252) + "/", "Song", ""},
      {"a folder longer than the limit", "/" + Repeat("d", 300) + "/", "Song", ""},
  };
  for (const Case& c : cases) {
    const std::string path = SavePathFor(c.folder, c.name, ".mp3");
    EXPECT_EQ(path, c.folder + c.kept + ".mp3") << c.what;
    // With nothing kept, the folder alone may already pass the limit, so the bounds are checked
    // only when some of the name remains.
    if (!c.kept.empty()) {
      EXPECT_LE(path.size() + kLongestNumberGroup.size(), kMaxSavePathBytes) << c.what;
      // The file part is measured in UTF-8 with the widest number group "(99)" and the extension
      // added, because that is the form to which the 255-byte limit applies.
      EXPECT_LE(GbkToUtf8(c.kept + "(99).mp3").size(), kMaxFileNameBytes) << c.what;
    }
  }
}

}  // namespace
