/*
 * Turns counted bytes into Texts and back, and joins views into one string; a Text stops at the
 * first zero byte.
 */
#include "platform/text.h"

Text ToText(const Bytes& bytes) {
  // Example: "ab\0c" gives end 2 and the text "ab"; a leading zero byte gives length 0, the
  // missing text.
  const std::size_t end = bytes.find('\0');
  const std::size_t length = end == Bytes::npos ? bytes.size() : end;
  if (length == 0) return std::nullopt;
  return bytes.substr(0, length);
}

std::string ToText(int32_t number) { return std::to_string(number); }

Bytes ToBytes(const Text& text) { return text ? Bytes(*text) : Bytes(); }

std::string Join(std::initializer_list<std::string_view> parts) {
  std::size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  std::string joined;
  // One reserve of the summed sizes lets the appends below run without regrowing.
  joined.reserve(length);
  for (std::string_view part : parts) joined.append(part);
  return joined;
}
