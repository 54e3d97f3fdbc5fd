// The bit-parallel rows: the search's table for queries of at most 63
// letters and budgets up to kMaxBitBudget, in either format (formats.h).
// Level k of a trie level is a mask whose bit j is set when the query prefix
// q[0..j) lies within k edits of the trie path (the cells of the row that
// hold at most k). A child's masks follow from its parent's and
// grandparent's in a few word operations per level, and the pruning is the
// row's: the subtree is left when level b is empty.
//
// Three shortcuts, each exact (search.cpp says why no match is lost). In a
// folded search (formats.h: Folded) a group may hold several records of one
// letter class: the first format's queued suffix lookups look for a letter
// and its class mate and fork where both are there, the UTF-8 format's are
// followed depth first over the whole group (foldedSuffix), and the plain
// children's groups are read one record at a time:
// - a group whose parent has only level b live and no transposition pending
//   is scanned for the query letters after its live cells (scanNarrow);
// - a path with one live cell and no edit left is a suffix lookup (a Tail),
//   run level by level for all the lookups of a call at once;
// - a group whose path has one edit left is swept (sweepOneLeft): the
//   children that no letter of theirs can improve share one row, and their
//   groups are searched together (group_scan.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bit_row_state.h"
#include "engines.h"

namespace nearword::detail {

namespace {

template <int kBudget, class F>
void descendBits(BitRows<F>& s, const typename F::Record* group, int t);

template <int kBudget, class F>
void sweepOneLeft(BitRows<F>& s, const typename F::Record* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq);

// Follows the children hits[0..count) that scanNarrow found in a group at
// depth u: `top` holds the cells their letter can reach. A child with one
// live cell becomes a queued lookup of the call at depth t (the letters from
// t to u stand in `letters`); one with more is visited.
template <int kBudget, class F>
void followNarrowHits(BitRows<F>& s, const typename F::Record* const* hits, int count, int u,
                      uint64_t top, int t, const typename F::Letter* letters) {
  // Children beyond the path buffer, which only an unchecked array can hold,
  // are not followed.
  if (u + 1 > kMaxWordLength) return;
  const int b = budgetOf<kBudget>(s);
  for (int i = 0; i < count; ++i) {
    // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign): scanNarrow wrote hits[0..count)
    const typename F::Record* r = hits[i];
    const typename F::Word w = F::read(r);
    const auto c = F::letter(w);
    const uint64_t hit = top & s.peq[c];
    const typename F::Record* children = F::child(r, w);
    if ((hit & (hit - 1)) == 0) {
      __builtin_prefetch(children);
      const int j = __builtin_ctzll(hit);
      if constexpr (F::kFolded && !F::kQueueLookups) {
        s.path[u] = static_cast<typename F::Letter>(c);
        foldedSuffix(s, children, u + 1, j);
      } else {
        // At most one letter lies between t and u.
        const uint64_t between = u > t ? tailLetters(letters[0], c) : tailLetters(c);
        lookUp(s, Tail<F>{children, Tail<F>::pack(j, j, u - t + 1, between)}, t);
      }
    } else {
      s.path[u] = static_cast<typename F::Letter>(c);
      uint64_t* next = s.states + static_cast<size_t>(u + 1) * (b + 1);
      for (int k = 0; k < b; ++k) next[k] = 0;
      next[b] = hit;
      descendBits<kBudget>(s, children, u + 1);
    }
  }
}

// A group at depth u whose parent path has only level b live (cells `live`)
// and no transposition pending: a child lives exactly when its letter is the
// query letter after one of those cells, and then only level b is live in
// it. The hits are listed first, without a branch on each record's letter,
// then followed, 128 at a time.
template <int kBudget, class F>
void scanNarrow(BitRows<F>& s, const typename F::Record* group, int u, uint64_t live, int t,
                const typename F::Letter* letters) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t top = live << 1;
  const typename F::Record* hits[128];
  int count = 0;
  for (const typename F::Record* r = group;; ++r) {
    const typename F::Word w = F::read(r);
    const auto c = F::letter(w);
    if (c == 0) {
      if (live >> s.m & 1) s.emit(u, r, b);
      break;
    }
    hits[count] = r;
    count += (top & s.peq[c]) != 0;
    if (count == 128) {
      followNarrowHits<kBudget>(s, hits, count, u, top, t, letters);
      count = 0;
    }
    if (F::last(w)) break;
  }
  followNarrowHits<kBudget>(s, hits, count, u, top, t, letters);
}

// Visits the child `children` (letter c) of a group at depth t whose rows
// are cur (this level) and prior (the one above): computes the child's row
// into next, then follows it. A child left with only level b live, and
// nothing pending, is a suffix lookup when one cell is live, else scanned
// here rather than in a call of its own.
template <int kBudget, class F>
[[gnu::always_inline]] inline void visitChild(BitRows<F>& s, const typename F::Record* children,
                                              typename F::Letter c, int t, const uint64_t* cur,
                                              const uint64_t* prior, uint64_t* next,
                                              uint64_t prevEq) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t full = s.full;
  const uint64_t eq = s.peq[c];
  // Transposition into bit j: q[j-2] is this letter and q[j-1] the one before.
  const uint64_t swapEq = (eq << 1) & prevEq;
  uint64_t below = (cur[0] << 1) & eq;
  next[0] = below;
  for (int k = 1; k <= b; ++k) {
    const uint64_t up = cur[k - 1];
    below = ((cur[k] << 1) & eq)                        // match
            | ((up | (up << 1) | (below << 1)) & full)  // insertion, substitution, deletion
            | ((prior[k - 1] << 2) & swapEq);           // transposition
    next[k] = below;
  }
  s.path[t] = c;
  if (next[b - 1] == 0 && ((cur[b - 1] << 2) & eq) == 0) {
    const uint64_t live = next[b];
    if ((live & (live - 1)) == 0) {
      const int j = __builtin_ctzll(live);
      if constexpr (F::kFolded && !F::kQueueLookups)
        foldedSuffix(s, children, t + 1, j);
      else
        lookUp(s, Tail<F>{children, Tail<F>::pack(j, j, 1, tailLetters(c))}, t);
    } else {
      scanNarrow<kBudget>(s, children, t + 1, live, t, &s.path[t]);
    }
  } else if (next[b - 1] != 0 && t + 3 <= kMaxWordLength && oneEditLeft(next, b)) {
    // The child has one edit left: swept here, without the dispatch of a
    // call of its own.
    const size_t base = s.tails->size();
    sweepOneLeft<kBudget>(s, children, t + 1, next, cur, next + (b + 1), eq);
    followAll(s, base, t + 1);
  } else {
    descendBits<kBudget>(s, children, t + 1);
  }
}

// A hit h of the sweep at depth t in the group of a plain child of letter c,
// whose rows `next` hold P (`plain`) at level b and nothing below: the word
// path + c when h ends the group, else a lookup (one cell) or, rarely, a
// deeper visit, after which the plain child's rows are put back.
template <int kBudget, class F>
void takePlainHit(BitRows<F>& s, const typename F::Record* h, typename F::Letter c, int t,
                  uint64_t plain, uint64_t* next) {
  const int b = budgetOf<kBudget>(s);
  const typename F::Word w = F::read(h);
  const auto e = F::letter(w);
  if (e == 0) {
    s.path[t] = c;
    s.emit(t + 1, h, b);
    return;
  }
  const uint64_t hit = (plain << 1) & s.peq[e];
  const typename F::Record* children = F::child(h, w);
  if ((hit & (hit - 1)) == 0) {
    __builtin_prefetch(children);
    const int j = __builtin_ctzll(hit);
    lookUp(s, Tail<F>{children, Tail<F>::pack(j, j, 2, tailLetters(c, e))}, t);
  } else {
    s.path[t] = c;
    s.path[t + 1] = static_cast<typename F::Letter>(e);
    uint64_t* deeper = next + (b + 1);
    for (int k = 0; k < b; ++k) deeper[k] = 0;
    deeper[b] = hit;
    descendBits<kBudget>(s, children, t + 2);
    for (int k = 0; k < b; ++k) next[k] = 0;
    next[b] = plain;
  }
}

// The group at depth u of a plain child of the sweep, where lookups are not
// queued (!F::kQueueLookups): read once, and each record that matches the
// query after a cell of P followed at once, as a lookup per cell it
// reaches, or the word itself. (scanNarrow would list the hits first and
// give a record of several cells rows of its own: more work per group for
// records that are read one at a time.)
template <int kBudget, class F>
void followPlainChild(BitRows<F>& s, const typename F::Record* group, int u, uint64_t plain) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t top = plain << 1;
  for (const typename F::Record* r = group;; ++r) {
    const typename F::Word w = F::read(r);
    const auto e = F::letter(w);
    if (e == 0) {
      if (plain >> s.m & 1) s.emit(u, r, b);
      return;
    }
    if (const uint64_t hit = top & s.peq[e]) {
      s.path[u] = static_cast<typename F::Letter>(e);
      for (uint64_t h = hit; h != 0; h &= h - 1) {
        const int j = __builtin_ctzll(h);
        if constexpr (F::kFolded && !F::kQueueLookups) {
          if (u + 1 <= kMaxWordLength) foldedSuffix(s, F::child(r, w), u + 1, j);
        } else if constexpr (F::kQueueLookups) {
          // Queued (a folded search of the first format): followed with the
          // lookups of the sweep's call at depth u - 1, so the plain child's
          // letter and this one travel with the lookup.
          lookUp(s, Tail<F>{F::child(r, w), Tail<F>::pack(j, j, 2, tailLetters(s.path[u - 1], e))},
                 u - 1);
        } else {
          lookUp(s, Tail<F>{F::child(r, w), Tail<F>::pack(j, j, 0, 0)}, u + 1);
        }
      }
    }
    if (F::last(w)) return;
  }
}

// Searches the groups of the sweep's plain children (starts[i], letter
// letters[i]) for the letters that can follow P, and takes each hit.
template <int kBudget, class F>
[[gnu::always_inline]] inline void searchPlainGroups(BitRows<F>& s,
                                                     const typename F::Record* const* starts,
                                                     const typename F::Letter* letters, int plains,
                                                     int t, uint64_t plain, uint64_t* next) {
  const int b = budgetOf<kBudget>(s);
  const typename F::PlainLetters wanted(plain, s.m, s.peq, *s.lanes);
  // The rows of a plain child: P at level b, nothing below.
  for (int k = 0; k < b; ++k) next[k] = 0;
  next[b] = plain;
  F::scanPlainGroups(starts, plains, s.safe, wanted, [&](const typename F::Record* h, int i) {
    takePlainHit<kBudget>(s, h, letters[i], t, plain, next);
  });
}

// A group at depth t whose path has one edit left: its lowest live level is
// b - 1 (cells A), and level b holds A's cells and more. Every child is
// reached by an edit (insertion or substitution) from A, which gives it the
// cells P = A | A << 1 at level b. A child is "special", and visited as
// usual, when its letter gives it more: it matches the query after a cell of
// A (a cell below b), or after a cell of level b whose next cell is not in P
// (a cell of level b that P lacks), or it may take part in a transposition
// (it is the query letter two after a cell of A, or completes one from the
// row above). A match after a cell of level b that lands inside P changes
// nothing. Every other child is "plain": exactly P at level b and nothing
// below, whatever its letter, so below it only the query letters after P
// can follow. The groups of all plain children are searched for one set of
// letters (searchPlainGroups).
template <int kBudget, class F>
void sweepOneLeft(BitRows<F>& s, const typename F::Record* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  using Record = typename F::Record;
  const int b = budgetOf<kBudget>(s);
  const uint64_t a = cur[b - 1];
  const uint64_t plain = (a | (a << 1)) & s.full;
  const uint64_t special = (a << 1) | (a << 2) | ((cur[b] << 1) & ~plain);
  const uint64_t swapPrior = (((b >= 2 ? prior[b - 2] : 0) | prior[b - 1]) << 2) & prevEq;
  // A letter whose mask meets `special`, or whose mask shifted up one meets
  // swapPrior (the same as the mask meeting swapPrior shifted down one).
  const uint64_t specialOrSwap = special | (swapPrior >> 1);
  // Letters of the plain children, and where their groups start. Every
  // group start is a record of the array, so the highest of them bounds the
  // records that may be read ahead of a group's end.
  const Record* starts[128];
  typename F::Letter letters[128];
  int plains = 0;
  const Record* safe = s.safe;
  for (const Record* r = group;; ++r) {
    const typename F::Word w = F::read(r);
    const auto c = F::letter(w);
    if (c == 0) {
      emitAtLowest(s, t, r, cur, b);
      break;
    }
    const Record* children = F::child(r, w);
    __builtin_prefetch(children);
    safe = children > safe ? children : safe;
    // (A group of the first format has at most 127 letters; past 128 plain
    // children, which a group of the second may have, the rest are visited
    // one by one, as special ones are.)
    if ((s.peq[c] & specialOrSwap) | (plains == 128)) {
      visitChild<kBudget>(s, children, static_cast<typename F::Letter>(c), t, cur, prior, next,
                          prevEq);
    } else if constexpr (!F::kQueueLookups) {
      s.path[t] = static_cast<typename F::Letter>(c);
      followPlainChild<kBudget>(s, children, t + 1, plain);
    } else {
      starts[plains] = children;
      letters[plains] = static_cast<typename F::Letter>(c);
      ++plains;
    }
    if (F::last(w)) break;
  }
  // (The visits above may have seen records further on.)
  s.safe = s.safe > safe ? s.safe : safe;
  // With P empty nothing below a plain child can match.
  if constexpr (F::kQueueLookups) {
    if (plains == 0 || plain == 0) return;
    searchPlainGroups<kBudget>(s, starts, letters, plains, t, plain, next);
  }
}

// A group at depth t whose parent has no cell below b: a child keeps a cell
// only by matching the query letter after one of the parent's level-b cells
// (`live`), or by completing a transposition (swapTop); every other letter
// fails at once. The levels below b can then hold only transpositions.
template <int kBudget, class F>
void descendMatchesAndSwaps(BitRows<F>& s, const typename F::Record* group, int t,
                            const uint64_t* prior, uint64_t* next, uint64_t prevEq, uint64_t live,
                            uint64_t swapTop) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t full = s.full;
  const uint64_t top = live << 1;
  for (const typename F::Record* r = group;; ++r) {
    const auto c = F::letter(r);
    if (c == 0) {
      if (live >> s.m & 1) s.emit(t, r, b);
      break;
    }
    const uint64_t eq = s.peq[c];
    const uint64_t hit = (top & eq) | (swapTop & (eq << 1));
    if (hit != 0 && t + 1 <= kMaxWordLength) {
      s.path[t] = static_cast<typename F::Letter>(c);
      const uint64_t swapEq = (eq << 1) & prevEq;
      uint64_t below = 0;
      for (int k = 0; k < b; ++k) {
        below = ((below << 1) & full) | (k > 0 ? (prior[k - 1] << 2) & swapEq : 0);
        next[k] = below;
      }
      next[b] = hit | ((below << 1) & full);
      descendBits<kBudget>(s, F::child(r), t + 1);
    }
    if (F::last(r)) break;
  }
}

// A group at depth t whose parent has a cell below b, so that every child
// keeps one (insertion): all their groups are asked for before the first
// visit.
template <int kBudget, class F>
void visitEveryChild(BitRows<F>& s, const typename F::Record* group, int t, const uint64_t* cur,
                     const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  const typename F::Record* safe = s.safe;
  for (const typename F::Record* r = group; F::letter(r) != 0; ++r) {
    const typename F::Record* children = F::child(r);
    __builtin_prefetch(children);
    safe = children > safe ? children : safe;
    if (F::last(r)) break;
  }
  s.safe = safe;
  for (const typename F::Record* r = group;; ++r) {
    const auto c = F::letter(r);
    if (c == 0) {
      emitAtLowest(s, t, r, cur, budgetOf<kBudget>(s));
      break;
    }
    if (t + 1 <= kMaxWordLength)
      visitChild<kBudget>(s, F::child(r), static_cast<typename F::Letter>(c), t, cur, prior, next,
                          prevEq);
    if (F::last(r)) break;
  }
}

// Visits the group whose records have depth t: the masks of level t are
// those of the path s.path[0..t), already computed.
template <int kBudget, class F>
void descendBits(BitRows<F>& s, const typename F::Record* group, int t) {
  const int b = budgetOf<kBudget>(s);
  const int levels = b + 1;
  const uint64_t* cur = s.states + static_cast<size_t>(t) * levels;
  // Above the root the grandparent level is empty, as is the mask of the
  // previous letter, so no transposition is taken there.
  const uint64_t* prior =
      t > 0 ? cur - levels : s.states + static_cast<size_t>(kMaxWordLength + 1) * levels;
  uint64_t* next = s.states + static_cast<size_t>(t + 1) * levels;
  const uint64_t prevEq = t > 0 ? s.peq[s.path[t - 1]] : 0;
  // Transpositions that can complete into level b with the next letter.
  const uint64_t swapTop = (prior[b - 1] << 2) & prevEq;
  const size_t base = s.tails->size();

  if (cur[b - 1] == 0 && swapTop == 0) {
    // The commonest case deep in the trie.
    scanNarrow<kBudget>(s, group, t, cur[b], t, nullptr);
    followAll(s, base, t);
  } else if (cur[b - 1] == 0) {
    descendMatchesAndSwaps<kBudget>(s, group, t, prior, next, prevEq, cur[b], swapTop);
  } else if (t + 2 <= kMaxWordLength && oneEditLeft(cur, b)) {
    sweepOneLeft<kBudget>(s, group, t, cur, prior, next, prevEq);
    followAll(s, base, t);
  } else {
    visitEveryChild<kBudget>(s, group, t, cur, prior, next, prevEq);
    followAll(s, base, t);
  }
}

// Storage reused across the queries of a thread.
thread_local std::vector<uint64_t> bitStorage;
template <class F>
thread_local std::vector<Tail<F>> tailStorage;
template <class F>
thread_local typename F::Lanes laneStorage;

// The masks of every trie level, the empty path's filled in: one level per
// trie depth, plus an empty one that stands above the root.
uint64_t* startingLevels(int m, int budget, uint64_t full) {
  const int levels = budget + 1;
  const size_t cells = static_cast<size_t>(kMaxWordLength + 2) * static_cast<size_t>(levels);
  if (bitStorage.size() < cells) bitStorage.resize(cells);
  uint64_t* states = bitStorage.data();
  std::fill_n(states + static_cast<size_t>(kMaxWordLength + 1) * levels, levels, 0);
  // Level k of the empty path: the first k query letters deleted.
  for (int k = 0; k < levels; ++k) states[k] = k >= m ? full : (uint64_t{1} << (k + 1)) - 1;
  return states;
}

}  // namespace

template <class F>
void walkBitRows(const typename F::Letter* query, int m, int budget,
                 const typename F::Record* group, MatchSink& sink) {
  if (budget < 1 || budget > kMaxBitBudget || m < 0 || m > kMaxBitQuery)
    __builtin_unreachable();  // engineFor's choice of engine
  BitRows<F> s(query, m, budget, sink);
  s.full = m == 63 ? ~uint64_t{0} : (uint64_t{1} << (m + 1)) - 1;
  const typename F::QueryMasks masks(query, m);
  s.peq = masks.view();
  laneStorage<F>.set(query, m);
  s.lanes = &laneStorage<F>;
  s.states = startingLevels(m, budget, s.full);
  TailQueue<Tail<F>> tails(tailStorage<F>);
  s.tails = &tails;
  s.safe = group;  // the root group's start, a record of the array
  switch (budget) {
    case 1: descendBits<1>(s, group, 0); break;
    case 2: descendBits<2>(s, group, 0); break;
    case 3: descendBits<3>(s, group, 0); break;
    case 4: descendBits<4>(s, group, 0); break;
    default: descendBits<0>(s, group, 0); break;
  }
}

template void walkBitRows<ByteRecords>(const unsigned char*, int, int, const Node*, MatchSink&);
template void walkBitRows<Utf8Records>(const char32_t*, int, int, const Utf8Node*, MatchSink&);
template void walkBitRows<CaselessBytes>(const unsigned char*, int, int, const Node*, MatchSink&);
template void walkBitRows<Folded<Utf8Records, true, false>>(const char32_t*, int, int,
                                                            const Utf8Node*, MatchSink&);
template void walkBitRows<Folded<Utf8Records, false, true>>(const char32_t*, int, int,
                                                            const Utf8Node*, MatchSink&);
template void walkBitRows<Folded<Utf8Records, true, true>>(const char32_t*, int, int,
                                                           const Utf8Node*, MatchSink&);

template void walkBitRows<CompactRecords>(const unsigned char*, int, int, const Node*, MatchSink&);
template void walkBitRows<CompactFolded<0>>(const unsigned char*, int, int, const Node*,
                                            MatchSink&);
template void walkBitRows<CompactFolded<1>>(const unsigned char*, int, int, const Node*,
                                            MatchSink&);
template void walkBitRows<CompactFolded<2>>(const unsigned char*, int, int, const Node*,
                                            MatchSink&);

}  // namespace nearword::detail
