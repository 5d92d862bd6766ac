#include "platform/regex.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <stdexcept>

struct Regex::Compiled {
  boost::regex expression;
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
