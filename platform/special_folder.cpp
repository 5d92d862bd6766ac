// The desktop folder of the current user, as the XDG user directories name
// it: XDG_DESKTOP_DIR in user-dirs.dirs, else "Desktop" in the home folder.
#include "platform/special_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding.h"

namespace {

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The value of one line "XDG_DESKTOP_DIR=value", unquoted; nullopt for any
// other line. The file is shell syntax: a quoted value may hold backslash
// escapes (\" for a quote); an unquoted one ends at a blank or a '#'.
std::optional<std::string> DesktopValue(std::string_view line) {
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
  line = SkipBlanks(line);
  if (!line.starts_with(kKey)) return std::nullopt;
  line = SkipBlanks(line.substr(kKey.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = SkipBlanks(line.substr(1));

  std::string value;
  if (line.starts_with('"')) {
    line.remove_prefix(1);
    for (std::size_t i = 0;; ++i) {
      if (i >= line.size()) return std::nullopt;  // no closing quote
      if (line[i] == '"') break;
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value.push_back(line[i]);
    }
  } else {
    const std::size_t end = line.find_first_of(" \t#");
    value = std::string(line.substr(0, end));
  }
  return value;
}

// The folder that a value names: "$HOME" or "$HOME/..." inside the home
// folder, or an absolute path; nullopt for any other form.
std::optional<std::string> Resolve(const std::string& value, const std::string& home) {
  constexpr std::string_view kHome = "$HOME";
  std::string_view v = value;
  if (v.starts_with(kHome) && (v.size() == kHome.size() || v[kHome.size()] == '/')) {
    return home + std::string(v.substr(kHome.size()));
  }
  if (v.starts_with('/')) return value;
  return std::nullopt;
}

// The desktop folder named by the user's user-dirs.dirs (the last valid line
// wins, as when the shell reads the file), or $HOME/Desktop.
std::string DesktopPath(const std::string& home) {
  std::string configDir = Environment("XDG_CONFIG_HOME").value_or("");
  if (configDir.empty() || configDir.front() != '/') configDir = home + "/.config";

  std::optional<std::string> desktop;
  std::ifstream file(configDir + "/user-dirs.dirs");
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const std::optional<std::string> value = DesktopValue(line)) {
      if (std::optional<std::string> path = Resolve(*value, home)) desktop = std::move(path);
    }
  }
  return desktop.value_or(home + "/Desktop");
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

Text GetSpecialFolder(int code) {
  if (code != kDesktopFolder) return std::nullopt;
  const std::optional<std::string> home = Environment("HOME");
  if (!home) return std::nullopt;

  std::string path = DesktopPath(*home);
  if (!IsFolder(path)) return std::nullopt;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path.push_back('/');

  // The tool's texts are GBK. A folder whose name GBK cannot write would
  // come back as another path (a '?' in place of each such character), so
  // such a folder counts as none: the file then goes to the program's folder.
  bool ok = false;
  std::string gbk = ConvertEncoding(path, "UTF-8", "GBK", &ok);
  if (!ok || GbkToUtf8(gbk) != path) return std::nullopt;
  return gbk;
}
