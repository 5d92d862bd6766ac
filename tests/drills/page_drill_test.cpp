// Drills with pages that are huge or built to make the extraction work hard:
// the click ends by the matching rules, and the window answers again.
// The bounds are generous: they catch a hang, not a slow search.
#include "app/globals.h"
#include "app/texts.h"
#include "tests/drills/drill_support.h"

namespace drills {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFiftyMegabytes = 50 * 1000 * 1000;
constexpr int kUnterminatedKeys = 5000;

// Markup that holds none of the keys, `size` bytes of it.
std::string Padding(std::size_t size) {
  const std::string line = "<div class=\"lyric\">la la la</div>\r\n";
  std::string padding;
  padding.reserve(size);
  while (padding.size() + line.size() <= size) padding += line;
  padding.append(size - padding.size(), ' ');
  return padding;
}

// Keys whose values never end in the key that must follow them, so that no
// song-name match exists anywhere after them.
std::string UnterminatedKeys(int count) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += R"({"song_name":"verse )" + std::to_string(i) + "\n";
  return keys;
}

// A page, and the song name that the rules take from it; none when the
// page names no song.
struct Page {
  std::string text;
  std::optional<std::string> songName;
};

struct PageCase {
  const char* name;
  Page (*page)(const std::string& mediaUrl);
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PageDrill : public DrillTest, public testing::WithParamInterface<PageCase> {};

TEST_P(PageDrill, ClickEndsByTheMatchingRulesAndTheWindowAnswersAgain) {
  const std::string body = RandomBytes(64 * 1024, 29);
  LoopbackServer media(body);
  const Page shared = GetParam().page(media.Url("/media/song.mp3"));
  LoopbackServer page(shared.text);

  const std::chrono::milliseconds click = ClickDownload(page.Url("/share"));
  RecordProperty("click_ms", static_cast<int>(click.count()));
  EXPECT_LT(click, 20s * kSlowdown) << "the click kept the window busy";

  // Compared whole, without printing: these texts run to megabytes.
  if (shared.songName) {
    ASSERT_TRUE(WaitForTaskEnd());
    EXPECT_TRUE(Log() == texts::kSongHeader + SucceededLine(*shared.songName))
        << "the log does not end in the success line of the song that the rules name";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(home->Desktop())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ReadFile(files[0]) == body) << files[0];
  } else {
    EXPECT_FALSE(HasTask(Downloader));
    EXPECT_TRUE(Log() == std::string(texts::kSongHeader) + texts::kBadAddressLine)
        << "the log does not hold just the bad-address line";
    EXPECT_TRUE(media.Requests().empty());
  }

  // The window handles the next click as usual.
  events.clear();
  LeftClick(Control(kVideoRadio));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(Log(), texts::kVideoHeader);
}

INSTANTIATE_TEST_SUITE_P(
    Drills, PageDrill,
    testing::Values(
        // 50 MB of markup with the song's JSON at its very end.
        PageCase{"FiftyMegabytePage",
                 [](const std::string& media) {
                   return Page{Padding(kFiftyMegabytes) + SharePageJson(kSongName, media, media), kSongName};
                 }},
        // 5,000 song-name keys whose value never ends: each is a start from
        // which a backtracking search runs to the end of the page.
        PageCase{"FiveThousandUnterminatedKeys",
                 [](const std::string&) { return Page{UnterminatedKeys(kUnterminatedKeys), std::nullopt}; }},
        // The same keys, then 50 MB that each of those runs would cross.
        PageCase{"FiveThousandUnterminatedKeysBeforeFiftyMegabytes",
                 [](const std::string&) {
                   return Page{UnterminatedKeys(kUnterminatedKeys) + Padding(kFiftyMegabytes), std::nullopt};
                 }},
        // The keys, 1 MB, then the song: the first key's value runs up to the
        // song's "tail_name", keys, padding and line feeds included, and that
        // long text is the name; the address is the song's.
        PageCase{"UnterminatedKeysBeforeTheSong",
                 [](const std::string& media) {
                   const std::string keys = UnterminatedKeys(kUnterminatedKeys);
                   const std::string padding = Padding(1000 * 1000);
                   const std::string json = SharePageJson(kSongName, media, media);
                   const std::string firstKey = R"({"song_name":")";
                   const std::string name = keys.substr(firstKey.size()) + padding +
                                            json.substr(0, json.find(kSongName) + std::string(kSongName).size());
                   return Page{keys + padding + json, name};
                 }}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drills
