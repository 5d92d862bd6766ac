#include "app/file_name.h"

#include <vector>

#include "platform/encoding.h"

namespace {

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// 0x7F is DEL, never the second byte of a character.
bool IsSecondByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The length in bytes of the GBK character that starts at `at`.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
  const bool pair = IsLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() &&
                    IsSecondByte(static_cast<unsigned char>(text[at + 1]));
  return pair ? 2 : 1;
}

bool IsReplaced(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string FileNameForm(const Text& songName) {
  const std::string_view name = View(songName);
  std::string form;
  form.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = CharacterLength(name, at);
    if (length == 1 && IsReplaced(static_cast<unsigned char>(name[at]))) {
      form.push_back('_');
    } else {
      form.append(name.substr(at, length));
    }
    at += length;
  }
  return form;
}

std::string SavePathFor(const Text& folder, const Text& songName, std::string_view extension) {
  const std::string_view dir = View(folder);
  const std::string form = FileNameForm(songName);

  // The character ends that keep the numbered path within the manager's room.
  const std::size_t fixed = dir.size() + kLongestNumberGroup.size() + extension.size();
  const std::size_t room = fixed < kMaxSavePathBytes ? kMaxSavePathBytes - fixed : 0;
  std::vector<std::size_t> ends{0};
  for (std::size_t at = 0; at < form.size();) {
    at += CharacterLength(form, at);
    if (at > room) break;
    ends.push_back(at);
  }

  // Then the longest of them whose numbered file part fits the file system.
  // The whole part is converted, as the file system gets it, since a byte
  // that is no GBK character takes more room in UTF-8 than a valid one.
  auto fits = [&](std::size_t end) {
    const std::string part = form.substr(0, end) + std::string(kLongestNumberGroup) + std::string(extension);
    return GbkToUtf8(part).size() <= kMaxFileNameBytes;
  };
  while (ends.size() > 1 && !fits(ends.back())) ends.pop_back();

  return Join({dir, std::string_view(form).substr(0, ends.back()), extension});
}
