// The engines of the bounded search, private to search/: the query state
// they share and the one contract they keep. Each engine is written once over
// letters and compiled for each format (formats.h); search.cpp chooses the
// engine that serves a query, and each engine lives in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary.h"
#include "formats.h"
#include "matches.h"

namespace nearword::detail {

// A query in progress: its letters, the budget asked for, the trie path of
// the group being visited and where the matches go. Each engine adds its own
// rows to it.
template <class F>
struct QueryState {
  using Letter = typename F::Letter;

  QueryState(const Letter* q, int length, int asked, MatchSink& out)
      : query(q), m(length), budget(asked), sink(&out) {}

  const Letter* query;
  int m;       // query length in letters
  int budget;  // the query distance as given
  MatchSink* sink;
  Letter path[kMaxWordLength + 1];  // path[0..t) spells the records above depth t

  // The path path[0..length) is a word, ending at `endOfWord`, at `distance`.
  void emit(int length, const typename F::Record* endOfWord, int distance) {
    std::string& words = sink->words;
    const size_t at = words.size();
    F::append(words, path, static_cast<size_t>(length));
    sink->entries.push_back({at, words.size() - at, F::frequency(endOfWord), distance});
  }
};

// The contract of an engine: given the query's letters query[0..m), a budget
// and the root's group of a checked array that holds at least one word, it
// adds one match per word within the budget to the sink, at that word's
// distance, in the order its walk finds them. No word is added twice, and
// none beyond the budget.
template <class F>
using Engine = void (*)(const typename F::Letter* query, int m, int budget,
                        const typename F::Record* group, MatchSink& sink);

// bit_rows.cpp: m <= kMaxBitQuery and 1 <= budget <= kMaxBitBudget.
template <class F>
void walkBitRows(const typename F::Letter* query, int m, int budget,
                 const typename F::Record* group, MatchSink& sink);

// Lists the letter records of a first-format `group` in letter order
// (order[i] is an index into the group; letters are distinct within a
// group) and answers how many there are; `endOfWord` is the group's
// end-of-word record, or nullptr. (band_table.cpp)
int lettersInOrder(const Node* group, uint8_t* order, const Node*& endOfWord);

// A group's words in byte order, for the engines that find a whole
// dictionary so: emitWord(r) with the group's end-of-word record r, if it
// has one (the path's own word), then, when `deeper`, follow(r) for each
// letter record in letter order.
template <class F, class Emit, class Follow>
inline void inByteOrder(const typename F::Record* group, bool deeper, const Emit& emitWord,
                        const Follow& follow) {
  using Record = typename F::Record;
  if constexpr (F::kGroupsAscend) {
    // The letters ascend and the end-of-word record comes last: it is found
    // first, then the letters followed in place.
    const Record* last = group;
    while (!F::last(last)) ++last;
    if (F::letter(last) == 0) emitWord(last);
    if (!deeper) return;
    for (const Record* r = group; r <= last && F::letter(r) != 0; ++r) follow(r);
  } else {
    uint8_t order[128];
    const Record* endOfWord;
    const int letters = lettersInOrder(group, order, endOfWord);
    if (endOfWord != nullptr) emitWord(endOfWord);
    if (!deeper) return;
    for (int i = 0; i < letters; ++i) follow(group + order[i]);
  }
}

// bit_columns.cpp: 1 <= m <= kMaxBitQuery, any budget. Under a fold, W is
// the format's folded rows (formats.h: CaselessBytes, Folded), the query's
// letters folded already. Finds its words in byte order, as the banded
// table does.
template <class W>
void walkBitColumns(const typename W::Letter* query, int m, int budget,
                    const typename W::Record* group, MatchSink& sink);

// band_table.cpp: any query, budget of at least 1.
template <class F>
void walkBandTable(const typename F::Letter* query, int m, int budget,
                   const typename F::Record* group, MatchSink& sink);

// The same under `fold`, for a query whose letters are folded already (each
// F::fold(fold, letter)), any budget (below 0 as 0): a record's letter is
// folded before it is compared, and an answer keeps the record's own.
template <class F>
void walkBandTableFolded(const typename F::Letter* query, int m, int budget,
                         const typename F::Record* group, MatchSink& sink, const LetterFold& fold);

}  // namespace nearword::detail
