// The ranked answer of a lookup as compact matches.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "matches_access.h"
#include "search.h"

namespace nearword {

void findRankedMatches(std::string_view word, const Node* root, int budget, size_t limit,
                       Matches& matches) {
  word = word.substr(0, word.find('\0'));
  if (word.size() > static_cast<size_t>(kMaxWordLength))
    throw std::length_error("nearword: a query word has at most 1023 bytes");
  const std::string query(word);
  std::vector<ResultItem*> results;
  levenstein(query.c_str(), root, budget, results);
  std::string& words = MatchesAccess::words(matches);
  std::vector<Matches::Entry>& entries = MatchesAccess::entries(matches);
  const size_t kept = std::min(limit, results.size());
  entries.reserve(kept);
  for (size_t i = 0; i < results.size(); ++i) {
    ResultItem* item = results[i];
    if (i < kept) {
      const size_t length = std::strlen(item->word);
      // Signed 32-bit as in the answer line: wraps rather than overflows.
      const auto distance = static_cast<int32_t>(static_cast<uint32_t>(budget) -
                                                 static_cast<uint32_t>(item->remaining));
      entries.push_back({words.size(), static_cast<uint32_t>(length), item->freq, distance});
      words.append(item->word, length);
    }
    delete item;
  }
}

}  // namespace nearword
