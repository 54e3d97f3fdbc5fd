// Approximate search: every dictionary word within an optimal-string-alignment
// distance of a query word (substitution, insertion, deletion, adjacent
// transposition, each costing 1), found by walking the compiled trie in place
// (search.cpp and the engines it chooses), then ranked by distance, frequency
// (largest first) and word (ranking.cpp).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "compact_format.h"
#include "dictionary.h"
#include "letter_fold.h"
#include "matches.h"
#include "utf8_format.h"

namespace nearword::detail {

// Every word within `budget` of the query's `bytes` below `root`, record 0
// of a validated array, one entry per word at its smallest distance, in the
// order the engine finds them. Under `fold`, letters equal after folding are
// equal (the first format's letters fold their case alone); each word found
// keeps its own spelling. The query holds no zero byte and at most
// kMaxWordLength bytes.
void findMatches(std::string_view bytes, const Node* root, int budget, MatchSink& sink,
                 const LetterFold& fold = {});

// The same below `root`, record 0 of a checked array of the second format,
// for the query's letters (queryLetters in utf8_text.h), distances counted
// in code points. A budget below 0 finds only the query itself, as 0 does.
void findMatches(std::u32string_view letters, const Utf8Node* root, int budget, MatchSink& sink,
                 const LetterFold& fold = {});

// The same below `root`, record 0 of a checked compact array of the second
// format (compact_format.h) whose letters are those of `alphabet`.
void findMatches(std::u32string_view letters, const CompactAlphabet& alphabet, const Node* root,
                 int budget, MatchSink& sink, const LetterFold& fold = {});

// Orders `entries` (one per word, their words in `words`) by distance,
// frequency (largest first) and word in byte order, and keeps the first
// `limit`.
void rankMatches(std::string_view words, std::vector<nearword::MatchEntry>& entries, size_t limit);

}  // namespace nearword::detail
