// The banded table: the search's rows as cells, in either format, for
// queries longer than 63 letters, budgets beyond kMaxBitBudget, and budgets
// of 8 and more that reach the query's length. Row t holds, for every query
// prefix q[0..j), its distance to the trie path of length t; a cell with
// |j - t| > b holds more than b (the lengths differ by more), so only the
// band [t - b, t + b] is computed, and a subtree is left when no cell of its
// row is within b.
//
// The large budgets that this table serves have answers that hold most of
// the dictionary, so it finds its words in byte order (the path itself
// before the words below it, the children by letter, which for code points
// is the byte order of UTF-8 too): the ranking then sorts a list that is
// already in order, item after item in memory, rather than items scattered
// over the heap.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engines.h"

namespace nearword::detail {

int lettersInOrder(const Node* group, uint8_t* order, const Node*& endOfWord) {
  int letters = 0;
  endOfWord = nullptr;
  for (const Node* r = group;; ++r) {
    const unsigned c = letterOf(r);
    if (c == 0) {
      endOfWord = r;
      break;  // an end-of-word record always ends its group
    }
    int k = letters++;
    for (; k > 0 && letterOf(group + order[k - 1]) > c; --k) order[k] = order[k - 1];
    order[k] = static_cast<uint8_t>(r - group);
    if (isLast(r)) break;
  }
  return letters;
}

namespace {

// A query's state in this engine: its rows of cells. With kFolded, the
// query's letters are folded already and each record's letter is folded
// before it is compared; the path keeps the records' own letters, so that an
// answer is spelled as the dictionary spells it.
template <class F, bool kFolded>
struct BandTable : QueryState<F> {
  using QueryState<F>::QueryState;

  int b = 0;            // effective budget, at least 0
  int stride = 0;       // cells per row: m + 1
  int* rows = nullptr;  // row t at rows + t * stride
  LetterFold fold;

  typename F::Letter compared(typename F::Letter c) const {
    if constexpr (kFolded) return static_cast<typename F::Letter>(F::fold(fold, c));
    return c;
  }
};

// Computes into `next` the band [lo, hi] of the row of path + c from `row`
// (the path's) and `prior` (its parent's, for a transposition with `prev`,
// the path's last letter), and answers the row's smallest cell. Inlined into
// descend, as a call per child would cost as much as the row itself.
template <class F, bool kFolded>
[[gnu::always_inline]] inline int childRow(const BandTable<F, kFolded>& s, const int* row,
                                           const int* prior, int* next, typename F::Letter c,
                                           typename F::Letter prev, int t, int lo, int hi) {
  const typename F::Letter* q = s.query;
  const int inf = s.b + 1;
  int best = inf;
  int left = inf;  // next[j - 1]
  int j = lo;
  if (lo == 0) {
    left = t + 1;  // the whole path inserted against the empty query prefix
    next[0] = left;
    best = left;
    j = 1;
  } else {
    next[lo - 1] = inf;
  }
  for (; j <= hi; ++j) {
    int v = row[j] + 1;                             // insertion of c
    const int diag = row[j - 1] + (q[j - 1] != c);  // match or substitution
    if (diag < v) v = diag;
    if (left + 1 < v) v = left + 1;  // deletion of q[j-1]
    // (prev is 0 at depth 0 and equals no query letter, so prior is not read.)
    if (j >= 2 && c == q[j - 2] && prev == q[j - 1] && c != prev && prior[j - 2] + 1 < v)
      v = prior[j - 2] + 1;  // transposition
    next[j] = v;
    left = v;
    if (v < best) best = v;
  }
  if (hi < s.m) next[hi + 1] = inf;
  return best;
}

// Visits the group whose records have depth t: row t is that of the path
// s.path[0..t), already computed.
template <class F, bool kFolded>
void descend(BandTable<F, kFolded>& s, const typename F::Record* group, int t) {
  using Record = typename F::Record;
  using Letter = typename F::Letter;
  const int b = s.b;
  const int m = s.m;
  const int* row = s.rows + static_cast<size_t>(t) * s.stride;
  int* next = s.rows + static_cast<size_t>(t + 1) * s.stride;
  const int* prior = t > 0 ? s.rows + static_cast<size_t>(t - 1) * s.stride : nullptr;
  const int lo = std::max(0, t + 1 - b);
  const int hi = std::min(m, t + 1 + b);
  const Letter prev = t > 0 ? s.compared(s.path[t - 1]) : 0;
  // No cell of a longer path lies in the band (it is longer than the query
  // by more than b), and the loader refuses paths beyond the buffer.
  const bool deeper = lo <= hi && t + 1 <= kMaxWordLength;
  // The child of r, visited when its row has a cell within the budget.
  auto follow = [&](const Record* r) {
    const auto c = static_cast<Letter>(F::letter(r));
    if (childRow(s, row, prior, next, s.compared(c), prev, t, lo, hi) <= b) {
      s.path[t] = c;
      descend(s, F::child(r), t + 1);
    }
  };
  // The path itself is a word: its distance is the cell of the whole query,
  // if that lies inside row t's band.
  auto emitWord = [&](const Record* endOfWord) {
    if (m <= t + b && m >= t - b && row[m] <= b) s.emit(t, endOfWord, row[m]);
  };
  inByteOrder<F>(group, deeper, emitWord, follow);
}

thread_local std::vector<int> rowStorage;

}  // namespace

namespace {

template <class F, bool kFolded>
void walk(const typename F::Letter* query, int m, int budget, const typename F::Record* group,
          MatchSink& sink, const LetterFold& fold) {
  BandTable<F, kFolded> s(query, m, budget, sink);
  s.fold = fold;
  // No distance exceeds the longer of the two words, so a larger budget
  // finds nothing more; capping it keeps the cell arithmetic small. A
  // budget of 0 computes the diagonal alone: the query's own letters.
  s.b = static_cast<int>(
      std::clamp<long long>(budget, 0, static_cast<long long>(m) + kMaxWordLength));
  s.stride = m + 1;
  const size_t cells = static_cast<size_t>(kMaxWordLength + 2) * static_cast<size_t>(s.stride);
  if (rowStorage.size() < cells) rowStorage.resize(cells);
  s.rows = rowStorage.data();
  const int hi0 = std::min(m, s.b);
  for (int j = 0; j <= hi0; ++j) s.rows[j] = j;
  if (hi0 < m) s.rows[hi0 + 1] = s.b + 1;
  descend(s, group, 0);
}

}  // namespace

template <class F>
void walkBandTable(const typename F::Letter* query, int m, int budget,
                   const typename F::Record* group, MatchSink& sink) {
  walk<F, false>(query, m, budget, group, sink, LetterFold{});
}

template <class F>
void walkBandTableFolded(const typename F::Letter* query, int m, int budget,
                         const typename F::Record* group, MatchSink& sink, const LetterFold& fold) {
  walk<F, true>(query, m, budget, group, sink, fold);
}

template void walkBandTable<ByteRecords>(const unsigned char*, int, int, const Node*, MatchSink&);
template void walkBandTable<Utf8Records>(const char32_t*, int, int, const Utf8Node*, MatchSink&);
template void walkBandTableFolded<ByteRecords>(const unsigned char*, int, int, const Node*,
                                               MatchSink&, const LetterFold&);
template void walkBandTableFolded<Utf8Records>(const char32_t*, int, int, const Utf8Node*,
                                               MatchSink&, const LetterFold&);

template void walkBandTable<CompactRecords>(const unsigned char*, int, int, const Node*,
                                            MatchSink&);
template void walkBandTableFolded<CompactRecords>(const unsigned char*, int, int, const Node*,
                                                  MatchSink&, const LetterFold&);

}  // namespace nearword::detail
