// Approximate search: every dictionary word within an optimal-string-alignment
// distance of a query word (substitution, insertion, deletion, adjacent
// transposition, each costing 1), found by walking the compiled trie in place,
// then ranked by distance, frequency (largest first) and word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dictionary.h"

// One match. The answer's distance is the query distance minus `remaining`.
struct ResultItem {
  char word[kMaxWordLength + 1];
  int32_t remaining;
  int32_t freq;
};

// Finds every word within `budget` of `query` below `root` (record 0 of a
// validated node array) and leaves them ranked in `results`, one item per
// word, each a heap object that the caller frees. The work is bounded by the
// part of the trie that can still match (see search.cpp).
void levenstein(const char* query, const Node* root, int budget,
                std::vector<ResultItem*>& results);

// The walk of levenstein without the ranking: appends one item per word
// within `budget`, in the order the walk finds them.
void collectMatches(const char* query, const Node* root, int budget,
                    std::vector<ResultItem*>& results);

// The reference search: the plain budgeted walk from every record of the
// root's group, followed by the same ranking. It keeps no table of visited
// states, so its work grows exponentially with the budget; it stays as the
// yardstick that levenstein is tested and measured against.
void levensteinReference(const char* query, const Node* root, int budget,
                         std::vector<ResultItem*>& results);

// The recursive walk at `record` with the query position `query`, `budget`
// edits left and the path so far in buffer[0..depth-1]. Appends one item per
// arrival at an end-of-word record with the query used up.
void levenstein_(const char* query, const Node* record, int budget, char* buffer, int depth,
                 std::vector<ResultItem*>& results);

// Keeps the best item of each word (freeing the others), then orders them by
// remaining budget, frequency and word.
void rankResults(std::vector<ResultItem*>& results);

// Word ascending; of equal words, the one with more budget left first.
bool op_less_str(const ResultItem* a, const ResultItem* b);
// Equal words: frees b and answers true.
bool op_cmp_uniq(ResultItem* a, ResultItem* b);
// More budget left first, then greater frequency.
bool op_less_occurence(const ResultItem* a, const ResultItem* b);
