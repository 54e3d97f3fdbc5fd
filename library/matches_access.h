// The library's way into Matches: the search fills the word buffer and the
// entries of an answer directly.
#pragma once

#include <nearword/nearword.h>

#include <string>
#include <string_view>
#include <vector>

#include "dictionary.h"

namespace nearword {

struct MatchesAccess {
  static std::string& words(Matches& m) { return m.words_; }
  static std::vector<Matches::Entry>& entries(Matches& m) { return m.entries_; }
};

// Fills `matches` with the ranked answer of `word` (up to its first zero
// byte) within `budget` below `root`, record 0 of a checked node array; only
// the first `limit` in rank order are kept. Throws std::length_error for a
// word longer than kMaxWordLength bytes.
void findRankedMatches(std::string_view word, const Node* root, int budget, size_t limit,
                       Matches& matches);

}  // namespace nearword
