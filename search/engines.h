// The engines of the bounded search, private to search/: the query state
// they share and the one contract they keep. search.cpp chooses the engine
// that serves a query; each engine lives in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dictionary.h"
#include "matches.h"
#include "search.h"

// The bit-parallel rows hold a row's cells 0..m in one 64-bit mask, so they
// serve queries of at most 63 bytes, and keep one mask per budget level.
constexpr int kMaxBitQuery = 63;
constexpr int kMaxBitBudget = 15;

// A query in progress: its bytes, the budget asked for, the trie path of the
// group being visited and where the matches go. Each engine adds its own
// rows to it.
struct QueryState {
  QueryState(const unsigned char* q, int length, int asked, MatchSink& out)
      : query(q), m(length), budget(asked), sink(&out) {}

  const unsigned char* query;
  int m;       // query length
  int budget;  // the query distance as given
  MatchSink* sink;
  char path[kMaxWordLength + 1];  // path[0..t) spells the records above depth t

  // The path path[0..length) is a word, ending at `endOfWord`, at `distance`.
  void emit(int length, const Node* endOfWord, int distance) {
    sink->add(path, static_cast<size_t>(length), frequencyAt(endOfWord), distance);
  }
};

// The contract of an engine: given query[0..m) (m is its strlen), a budget
// and the root's group of a validated array that holds at least one word, it
// adds one match per word within the budget to the sink, at that word's
// distance, in the order its walk finds them. No word is added twice, and
// none beyond the budget.
using Engine = void (*)(const unsigned char* query, int m, int budget, const Node* group,
                        MatchSink& sink);

// bit_rows.cpp: m <= kMaxBitQuery and 1 <= budget <= kMaxBitBudget.
void walkBitRows(const unsigned char* query, int m, int budget, const Node* group,
                 MatchSink& sink);

// band_table.cpp: any query, budget of at least 1.
void walkBandTable(const unsigned char* query, int m, int budget, const Node* group,
                   MatchSink& sink);
