// Compact matches: the engines write each word they find straight into the
// answer (its bytes once into one buffer, a small record beside), and the
// ranking orders those records by small keys.
#pragma once

#include <nearword/nearword.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary.h"
#include "letter_fold.h"
#include "utf8_format.h"

// Where the matches of one query go.
struct MatchSink {
  std::string& words;
  std::vector<nearword::Matches::Entry>& entries;

  void add(const char* word, size_t length, int32_t freq, int32_t distance) {
    entries.push_back({words.size(), length, freq, distance});
    words.append(word, length);
  }
};

// Every word within `budget` of `query` (zero-terminated) below `root`,
// record 0 of a validated array, one entry per word at its smallest
// distance, in the order the engine finds them. Under `fold`, letters equal
// after folding are equal (the first format's letters fold their case
// alone); each word found keeps its own spelling.
void findMatches(const char* query, const Node* root, int budget, MatchSink& sink,
                 const LetterFold& fold = {});

// The same below `root`, record 0 of a checked array of the second format,
// for the query's letters (queryLetters in utf8_text.h), distances counted
// in code points. A budget below 0 finds only the query itself, as 0 does.
void findMatches(std::u32string_view letters, const Utf8Node* root, int budget, MatchSink& sink,
                 const LetterFold& fold = {});

// Orders `entries` (one per word, their words in `words`) by distance,
// frequency (largest first) and word in byte order, and keeps the first
// `limit`.
void rankMatches(std::string_view words, std::vector<nearword::Matches::Entry>& entries,
                 size_t limit);
