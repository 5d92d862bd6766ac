// Texts and bytes as the tool's own code sees them.
//
// A Text is GBK bytes; std::nullopt is the missing text, which the tool's
// own code treats as empty. Bytes are a counted buffer that may hold zero
// bytes; turning them into a Text stops at the first zero byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Text = std::optional<std::string>;
using Bytes = std::string;

// The bytes before the first zero byte; the missing text when there are none.
Text ToText(const Bytes& bytes);
// The number in decimal, with a leading '-' when it is negative.
std::string ToText(int32_t number);
// The text's bytes without a terminator; empty bytes for a missing text.
Bytes ToBytes(const Text& text);

// The text's bytes, a missing text read as empty.
inline std::string_view View(const Text& text) { return text ? std::string_view(*text) : std::string_view(); }
inline bool IsEmpty(const Text& text) { return !text || text->empty(); }

// A new text made of the parts in order, each missing one counting as empty.
std::string Join(std::initializer_list<std::string_view> parts);
