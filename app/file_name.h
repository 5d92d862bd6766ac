// The song name as the name of the file it is saved to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text.h"

// The download manager keeps a save path (GBK) in room for this many bytes.
inline constexpr std::size_t kMaxSavePathBytes = 259;
// The file system's limit on one name, in the UTF-8 bytes it is stored as.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// The longest number group that the download manager may put into the name
// when a file of that name exists.
inline constexpr std::string_view kLongestNumberGroup = "(99)";

// The song name as one file-name component: each character that Windows
// reserves in file names (\ / : * ? " < > |) and each control character
// becomes '_'. Characters are GBK characters: a lead byte 0x81-0xFE with a
// second byte 0x40-0xFE other than 0x7F is one character, and its second
// byte is never replaced. A missing name gives the empty text.
std::string FileNameForm(const Text& songName);

// folder + the file-name form of the song name + extension, the name cut at
// a character boundary where needed so that the path, numbered with the
// longest number group, still fits kMaxSavePathBytes and its file part, in
// UTF-8, kMaxFileNameBytes. A missing folder joins as empty.
std::string SavePathFor(const Text& folder, const Text& songName, std::string_view extension);
