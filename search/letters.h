// The search over the second compiled format (utf8_format.h): every word
// within an optimal-string-alignment distance of a query, counted in code
// points, found by a walk of the records read in place. walkLetters chooses
// the engine: the bit-parallel rows (letters_bit_rows.cpp) where they fit,
// else the banded table of cells (letters_walk.cpp).
#pragma once

#include <cstdint>

#include "matches.h"
#include "utf8_format.h"

// Adds to `sink` one match per word below `root` (record 0 of a checked
// record array) whose distance to query[0..m) is at most `budget`, at that
// distance, in the order the walk meets them. A budget below 0 finds only
// the query itself, as 0 does. The query's letters are code points
// (queryLetters in utf8_text.h).
void walkLetters(const char32_t* query, int m, int budget, const Utf8Node* root, MatchSink& sink);

// The bit-parallel rows hold a row's cells 0..m in one 64-bit mask, so they
// serve queries of at most 63 letters, and keep one mask per budget level.
constexpr int kMaxLetterBitQuery = 63;
constexpr int kMaxLetterBitBudget = 15;

// letters_bit_rows.cpp: as walkLetters, for m <= kMaxLetterBitQuery and
// 1 <= budget <= kMaxLetterBitBudget, from the root's group of a checked
// record array that holds at least one word.
void walkLetterBitRows(const char32_t* query, int m, int budget, const Utf8Node* group,
                       MatchSink& sink);
