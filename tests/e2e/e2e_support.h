// What the end-to-end tests share: a temporary home folder with a desktop,
// share pages, files read back, and the program run as a process of its own
// by its driver (tests/drivers/window_driver.cpp).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"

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

struct DriverRun {
  bool started = false;
  bool finished = false;
  int status = 0;  // as waitpid gives it
  std::string output;
};

// Runs the driver with this process's environment (HOME and XDG_CONFIG_HOME
// as the home folder set them) and `environment`'s entries, offscreen unless
// they name another platform,
// its output and errors into a file of the home folder. `before` comes
// ahead of the driver on the command line: a shell that sets a limit and
// execs it, say. A driver that has not ended within the bound is killed.
inline DriverRun RunDriver(const HomeFolder& home, std::vector<std::string> arguments, std::chrono::seconds bound,
                           std::vector<std::string> environment = {}, std::vector<std::string> before = {}) {
  DriverRun run;
  const std::string output = (home.Root() / "driver.out").string();
  arguments.insert(arguments.begin(), MELQUIN_DRIVER_DIR "/window_driver");
  arguments.insert(arguments.begin(), before.begin(), before.end());
  const bool platform = std::any_of(environment.begin(), environment.end(),
                                    [](const std::string& entry) { return entry.starts_with("QT_QPA_PLATFORM="); });
  if (!platform) environment.push_back("QT_QPA_PLATFORM=offscreen");
  ChildProcess driver;
  run.started = driver.Start(arguments, environment, {.output = output, .errorsToOutput = true});
  if (!run.started) return run;
  const std::optional<int> status = driver.WaitForExit(bound);
  run.finished = status.has_value();
  run.status = status.value_or(0);
  driver.Kill();
  run.output = ReadFile(output).value_or("");
  return run;
}

// The milliseconds that the driver printed after `step`; -1 when it did not.
inline double StepTime(const std::string& output, const std::string& step) {
  const std::size_t at = output.find("\n" + step + " ");
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + step.size() + 2);
}

}  // namespace e2e
