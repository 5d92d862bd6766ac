// Cutting the song name and the media addresses out of a share page. The
// page is never parsed as JSON: each pattern finds a string value by its key
// and by the key that must follow it directly.
#pragma once

#include <vector>

#include "platform/regex.h"
#include "platform/text.h"

// Compiles the three patterns afresh into their objects, case-sensitive.
void CompilePatterns(Regex& audioUrl, Regex& videoUrl, Regex& songName);

// Searches every match of `pattern` in `text` and stores them in `matches`.
// When there is one, `firstGroup` gets group 1 of the first match and the
// result is true; otherwise `firstGroup` keeps its value and the result is
// false.
bool ExtractFirstGroup(const Regex& pattern, const Text& text, std::vector<SearchResult>& matches, Text& firstGroup);

// The name as captured from the page (UTF-8) in GB2312; the missing text
// when it is empty or does not convert as a whole.
Text SongNameFromMatch(const Text& match);
