// The bit-parallel columns: the search's table for large budgets over
// queries of at most 63 letters, in either format (formats.h). Where the
// bit-parallel rows keep a mask per level of the budget, these keep the
// whole column of a trie level as the signs of its steps down the query
// (Myers' bit-vector algorithm with Hyyrö's transpositions): bit j of VP
// (VN) is set when the cell of query prefix q[0..j+1) is one more (less)
// than that of q[0..j), and the cell of the whole query is carried as a
// number. A child's column follows from its parent's (and, for a
// transposition, the parent's diagonal and letter) in a dozen word
// operations, whatever the budget, where the banded table computes a cell
// per query letter.
//
// A subtree is left when every cell of its column exceeds the budget, as
// judged by a bound: the column's top cell is the path's length t, and no
// cell lies below t less the steps down that decrease. Its words are found
// in byte order, as the banded table finds them (the path before the
// words below it, the children by letter).
#include <bit>
#include <cstdint>

#include "engines.h"

namespace nearword::detail {

namespace {

template <class W>
struct Columns : QueryState<W> {
  using QueryState<W>::QueryState;
  typename W::MaskView peq{};  // peq[c]: bit j + 1 set where q[j] is the letter c
  uint64_t full = 0;           // bits 0..m-1
  uint64_t top = 0;            // bit m-1
  int b = 0;
};

// One trie level's column: the steps down it, the diagonal cells equal to
// the ones above-left (D0, for the next transposition), the mask of the
// path's last letter and the cell of the whole query.
struct Column {
  uint64_t vp, vn, d0, eq;
  int score;
};

// The column of path + c (c's mask `eq`, bit j for q[j]) from the path's.
inline Column childColumn(const Column& at, uint64_t eq, uint64_t full, uint64_t top) {
  // A transposition: q[j] is this letter, q[j - 1] the one before, and the
  // diagonal cell two back was not already a match.
  const uint64_t tr = (((~at.d0) & eq) << 1) & at.eq;
  const uint64_t d0 = ((((eq & at.vp) + at.vp) ^ at.vp) | eq | at.vn | tr) & full;
  const uint64_t hp = at.vn | ~(d0 | at.vp);
  const uint64_t hn = d0 & at.vp;
  const int score = at.score + ((hp & top) != 0) - ((hn & top) != 0);
  // The top cell grows by one with each letter of the path.
  const uint64_t x = (hp << 1) | 1;
  return Column{((hn << 1) | ~(x | d0)) & full, x & d0 & full, d0, eq, score};
}

template <class W>
void descend(Columns<W>& s, const typename W::Record* group, int t, const Column& at) {
  using Record = typename W::Record;
  using Letter = typename W::Letter;
  const bool deeper = t + 1 <= kMaxWordLength;
  auto follow = [&](const Record* r) {
    const auto c = static_cast<Letter>(W::letter(r));
    const Column next = childColumn(at, s.peq[c] >> 1, s.full, s.top);
    // The least cell of the child's column is at least t + 1 less its
    // decreasing steps; a word below is no nearer.
    if (t + 1 - std::popcount(next.vn) > s.b) return;
    s.path[t] = c;
    descend(s, W::child(r), t + 1, next);
  };
  auto emitWord = [&](const Record* endOfWord) {
    if (at.score <= s.b) s.emit(t, endOfWord, at.score);
  };
  inByteOrder<W>(group, deeper, emitWord, follow);
}

}  // namespace

template <class W>
void walkBitColumns(const typename W::Letter* query, int m, int budget,
                    const typename W::Record* group, MatchSink& sink) {
  if (m < 1 || m > kMaxBitQuery) __builtin_unreachable();  // engineFor's choice of engine
  Columns<W> s(query, m, budget, sink);
  const typename W::QueryMasks masks(query, m);
  s.peq = masks.view();
  s.full = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
  s.top = uint64_t{1} << (m - 1);
  // No distance exceeds the longer of the two words.
  s.b = static_cast<int>(std::min<long long>(budget, static_cast<long long>(m) + kMaxWordLength));
  // The empty path: cell j is j, every step down increases.
  descend(s, group, 0, Column{s.full, 0, 0, 0, m});
}

template void walkBitColumns<ByteRecords>(const unsigned char*, int, int, const Node*, MatchSink&);
template void walkBitColumns<Utf8Records>(const char32_t*, int, int, const Utf8Node*, MatchSink&);
template void walkBitColumns<CaselessBytes>(const unsigned char*, int, int, const Node*,
                                            MatchSink&);
template void walkBitColumns<Folded<Utf8Records, true, false>>(const char32_t*, int, int,
                                                               const Utf8Node*, MatchSink&);
template void walkBitColumns<Folded<Utf8Records, false, true>>(const char32_t*, int, int,
                                                               const Utf8Node*, MatchSink&);
template void walkBitColumns<Folded<Utf8Records, true, true>>(const char32_t*, int, int,
                                                              const Utf8Node*, MatchSink&);

template void walkBitColumns<CompactRecords>(const unsigned char*, int, int, const Node*,
                                             MatchSink&);
template void walkBitColumns<CompactFolded<0>>(const unsigned char*, int, int, const Node*,
                                               MatchSink&);
template void walkBitColumns<CompactFolded<1>>(const unsigned char*, int, int, const Node*,
                                               MatchSink&);
template void walkBitColumns<CompactFolded<2>>(const unsigned char*, int, int, const Node*,
                                               MatchSink&);

}  // namespace nearword::detail
