#include "platform/regex.h"

#include <string.h>

#include <boost/regex.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// A pattern that is a literal, one lazy group of any bytes, and a literal:
// "OPEN(.*?)CLOSE". The leftmost match starts at the first OPEN and its group
// ends at the first CLOSE after that OPEN; when no CLOSE follows the first
// OPEN, none follows any later one. A backtracking engine does not know that
// and runs the group to the end of the text from every OPEN in turn, which
// costs the number of OPENs times the text's length: a page with thousands
// of keys whose value never ends kept the window busy for a minute. Such a
// pattern is searched by its two literals instead, with the same matches.
struct LiteralSpan {
  std::string open;
  std::string close;
};

// The literal at the start of `pattern`, up to the first byte that is not
// one: printable ASCII other than the metacharacters, or a backslash before
// a metacharacter or before one of a few plain punctuation marks. (Other
// escapes may be classes or assertions, such as \d, \< or \'.)
std::string TakeLiteral(std::string_view& pattern) {
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  constexpr std::string_view kPlainEscaped = "\"/-,:;=!@#%&~_ ";
  std::string literal;
  while (!pattern.empty()) {
    const char c = pattern.front();
    if (c == '\\') {
      if (pattern.size() < 2) break;
      const char next = pattern[1];
      if (kSpecial.find(next) == std::string_view::npos && kPlainEscaped.find(next) == std::string_view::npos) break;
      literal.push_back(next);
      pattern.remove_prefix(2);
      continue;
    }
    if (c < 0x20 || c > 0x7E || kSpecial.find(c) != std::string_view::npos) break;
    literal.push_back(c);
    pattern.remove_prefix(1);
  }
  return literal;
}

std::optional<LiteralSpan> LiteralSpanOf(std::string_view pattern) {
  constexpr std::string_view kLazyGroup = "(.*?)";
  LiteralSpan span;
  span.open = TakeLiteral(pattern);
  if (span.open.empty() || !pattern.starts_with(kLazyGroup)) return std::nullopt;
  pattern.remove_prefix(kLazyGroup.size());
  span.close = TakeLiteral(pattern);
  if (span.close.empty() || !pattern.empty()) return std::nullopt;
  return span;
}

std::size_t Find(std::string_view text, std::size_t from, const std::string& what) {
  if (from > text.size()) return std::string_view::npos;
  const void* found = memmem(text.data() + from, text.size() - from, what.data(), what.size());
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

std::vector<SearchResult> SearchSpans(const LiteralSpan& span, std::string_view text) {
  std::vector<SearchResult> results;
  for (std::size_t from = 0;;) {
    const std::size_t open = Find(text, from, span.open);
    if (open == std::string_view::npos) break;
    const std::size_t inner = open + span.open.size();
    const std::size_t close = Find(text, inner, span.close);
    if (close == std::string_view::npos) break;
    from = close + span.close.size();
    SearchResult result;
    result.groups = {GroupSpan{open, from - open, true}, GroupSpan{inner, close - inner, true}};
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

struct Regex::Compiled {
  boost::regex expression;
  std::optional<LiteralSpan> span;  // set for a case-sensitive "OPEN(.*?)CLOSE"
};

void RegexConstruct(Regex& regex) { regex.compiled.reset(); }

void RegexDestruct(Regex& regex) { regex.compiled.reset(); }

bool RegexCreate(Regex& regex, const Text& pattern, bool caseSensitive) {
  // Perl syntax over bytes; mod_s makes '.' take line breaks too, whatever
  // the match flags say.
  boost::regex::flag_type flags = boost::regex::perl | boost::regex::mod_s;
  if (!caseSensitive) flags |= boost::regex::icase;
  try {
    const std::string_view source = View(pattern);
    auto compiled = std::make_shared<Regex::Compiled>();
    compiled->expression.assign(source.data(), source.data() + source.size(), flags);
    if (caseSensitive) compiled->span = LiteralSpanOf(source);
    regex.compiled = std::move(compiled);
    return true;
  } catch (const boost::regex_error&) {
    regex.compiled.reset();
    return false;
  }
}

std::vector<SearchResult> RegexSearchAll(const Regex& regex, const Text& text) {
  std::vector<SearchResult> results;
  if (!regex.compiled || IsEmpty(text)) return results;
  if (regex.compiled->span) return SearchSpans(*regex.compiled->span, *text);
  const char* const begin = text->data();
  const char* const end = begin + text->size();
  // The iterator searches on from where the previous match ended (and, after
  // an empty match, one byte further), with the bytes before still visible to
  // anchors and look-behinds.
  try {
    const boost::cregex_iterator last;
    for (boost::cregex_iterator it(begin, end, regex.compiled->expression, boost::match_default); it != last; ++it) {
      const boost::cmatch& match = *it;
      SearchResult result;
      result.groups.resize(match.size());
      for (std::size_t i = 0; i < match.size(); ++i) {
        if (!match[i].matched) continue;
        result.groups[i] = GroupSpan{static_cast<std::size_t>(match[i].first - begin),
                                     static_cast<std::size_t>(match[i].second - match[i].first), true};
      }
      results.push_back(std::move(result));
    }
  } catch (const std::runtime_error&) {
    // The engine gave up (too much work or memory for one search): keep the
    // matches found before it.
  }
  return results;
}

Text GetSubMatchText(const SearchResult& result, const Text& text, int group, int* startOffset) {
  if (startOffset) *startOffset = -1;
  if (group < 0 || static_cast<std::size_t>(group) >= result.groups.size()) return std::string();
  const GroupSpan& span = result.groups[static_cast<std::size_t>(group)];
  if (!span.matched) return std::string();
  if (startOffset) *startOffset = static_cast<int>(span.offset);
  // Copy only what the handed text holds, in case it is not the searched one.
  const std::string_view source = View(text);
  if (span.offset >= source.size()) return std::string();
  return std::string(source.substr(span.offset, std::min(span.length, source.size() - span.offset)));
}

void SearchResultDestruct(SearchResult& result) { result.groups.clear(); }
