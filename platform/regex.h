// The regular-expression component: Perl-syntax patterns over bytes
// (Boost.Regex), searched through a text to find every match with its groups.
#pragma once

#include <memory>
#include <vector>

#include "platform/text.h"

// One group of one match: where it starts in the searched text, its length
// in bytes, and whether it took part in the match.
struct GroupSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool matched = false;
};

// One match ("搜索结果"): group 0 is the whole match.
struct SearchResult {
  std::vector<GroupSpan> groups;
};

// A compiled pattern ("正则表达式"); empty until RegexCreate succeeds.
struct Regex {
  struct Compiled;
  std::shared_ptr<const Compiled> compiled;
};

void RegexConstruct(Regex& regex);
void RegexDestruct(Regex& regex);
// Compiles `pattern` into `regex` in place of what it held; false for an
// invalid pattern, which leaves `regex` empty.
bool RegexCreate(Regex& regex, const Text& pattern, bool caseSensitive = true);
// Every match in the order of the text: each search after the first starts
// where the previous match ended. '.' matches every byte, line breaks too.
// An engine error (a search past its limits) ends the walk with the matches
// found before it. An empty regex or text gives no match.
std::vector<SearchResult> RegexSearchAll(const Regex& regex, const Text& text);
// The bytes of `group` copied from `text`, which must be the searched text;
// the empty text when the group did not take part or is empty. `startOffset`
// receives the group's offset when given.
Text GetSubMatchText(const SearchResult& result, const Text& text, int group, int* startOffset = nullptr);
void SearchResultDestruct(SearchResult& result);
