// What the end-to-end tests share: a temporary home folder with a desktop,
// share pages, and files read back.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A fresh home folder with an empty Desktop and an empty configuration
// folder (so the desktop is $HOME/Desktop), made the process's HOME and
// XDG_CONFIG_HOME until it is destroyed; the environment is then restored
// and the folder removed.
class HomeFolder {
 public:
  HomeFolder() {
    char pattern[] = "/tmp/melquin-e2e-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directories(Desktop());
    std::filesystem::create_directories(Config());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  }
  ~HomeFolder() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Desktop() const { return root_ / "Desktop"; }
  std::filesystem::path Config() const { return root_ / ".config"; }
  // The names in the desktop folder, sorted.
  std::vector<std::string> DesktopFiles() const { return Names(Desktop()); }
  // The names in the home folder itself, sorted.
  std::vector<std::string> HomeEntries() const { return Names(root_); }

 private:
  static std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A share page as the service serves it: the JSON embedded in a script, the
// keys in the order that the patterns expect. Values are put in as given
// (UTF-8, JSON escapes and all).
inline std::string SharePage(std::string_view songName, std::string_view audioUrl, std::string_view videoUrl) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>share</title></head><body>\n"
                     "<script>window.__DATA__ = {\"detail\":{\"share_id\":\"a1\",\"song_name\":\"";
  page += songName;
  page += "\",\"tail_name\":\"\",\"playurl\":\"";
  page += audioUrl;
  page += "\",\"playurl_video\":\"";
  page += videoUrl;
  page += "\",\"poi_id\":\"0\",\"singer\":\"x\"}};</script>\n</body></html>\n";
  return page;
}

inline std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

inline std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace e2e
