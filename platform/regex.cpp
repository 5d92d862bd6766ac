// Placeholder until the Boost.Regex layer lands.
#include "platform/regex.h"

struct Regex::Compiled {};
void RegexConstruct(Regex& regex) { regex.compiled.reset(); }
void RegexDestruct(Regex& regex) { regex.compiled.reset(); }
bool RegexCreate(Regex&, const Text&, bool) { return false; }
std::vector<SearchResult> RegexSearchAll(const Regex&, const Text&) { return {}; }
Text GetSubMatchText(const SearchResult&, const Text&, int, int*) { return std::string(); }
void SearchResultDestruct(SearchResult& result) { result.groups.clear(); }
