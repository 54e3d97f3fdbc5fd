// The library's answer to a lookup: the engines' compact matches, ranked.
#include <stdexcept>
#include <string>

#include "matches.h"
#include "matches_access.h"

namespace nearword {

void findRankedMatches(std::string_view word, const Node* root, int budget, size_t limit,
                       Matches& matches) {
  word = word.substr(0, word.find('\0'));
  // Measured after the cut: "ab", a zero byte and 2000 more bytes pass as length 2.
  if (word.size() > static_cast<size_t>(kMaxWordLength))
    throw std::length_error("nearword: a query word has at most 1023 bytes");
  // A view need not end in a zero byte; this copy supplies one for c_str().
  const std::string query(word);
  std::string& words = MatchesAccess::words(matches);
  std::vector<Matches::Entry>& entries = MatchesAccess::entries(matches);
  MatchSink sink{words, entries};
  findMatches(query.c_str(), root, budget, sink);
  // The limit acts only here, so a small one does not shorten the search.
  rankMatches(words, entries, limit);
}

}  // namespace nearword
