// An answer's header cut into lines as libcurl hands them to its header
// callback: at LF only, each line with its line end, the last one as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> HeaderLines(std::string_view header) {
  std::vector<std::string> lines;
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::size_t length = end == std::string_view::npos ? header.size() : end + 1;
    lines.emplace_back(header.substr(0, length));
    header.remove_prefix(length);
  }
  return lines;
}
