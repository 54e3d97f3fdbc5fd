// The search over the second compiled format (utf8_format.h): every word
// within an optimal-string-alignment distance of a query, counted in code
// points, found by a walk of the records read in place.
#pragma once

#include <cstdint>

#include "matches.h"
#include "utf8_format.h"

// Adds to `sink` one match per word below `root` (record 0 of a checked
// record array) whose distance to query[0..m) is at most `budget`, at that
// distance, in the order the walk meets them, which is byte order. A budget
// below 0 finds only the query itself, as 0 does. The query's letters are
// code points (queryLetters in utf8_text.h).
void walkLetters(const char32_t* query, int m, int budget, const Utf8Node* root, MatchSink& sink);
