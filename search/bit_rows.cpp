// The bit-parallel rows: the search's table for queries of at most 63 bytes
// and budgets up to kMaxBitBudget. Level k of a trie level is a mask whose
// bit j is set when the query prefix q[0..j) lies within k edits of the trie
// path (the cells of the row that hold at most k). A child's masks follow
// from its parent's and grandparent's in a few word operations per level,
// and the pruning is the row's: the subtree is left when level b is empty.
//
// Three shortcuts, each exact (search.cpp says why no match is lost):
// - a group whose parent has only level b live and no transposition pending
//   is scanned for the query bytes after its live cells (scanNarrow);
// - a path with one live cell and no edit left is a suffix lookup (a Tail),
//   run level by level for all the lookups of a call at once;
// - a group whose path has one edit left is swept (sweepOneLeft): the
//   children that no letter of theirs can improve share one row, and their
//   groups are searched together (group_scan.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engines.h"
#include "group_scan.h"

namespace {

// A suffix lookup in progress. Below the shared path s.path[0..t) of the
// call that made it, and the `extra` letters after that (at most two), the
// query bytes from `first` on have been matched down to `group`, which is to
// be searched for q[j]. With no edit left, only that suffix can still follow.
// The small fields are packed in one word, built in registers and stored
// whole: a Tail written byte by byte and then copied reads back bytes that
// are still on their way to memory.
struct Tail {
  const Node* group;
  uint64_t info;  // j | first << 8 | extra << 16 | letters << 24 (one byte each)

  static uint64_t pack(int j, int first, int extra, uint64_t letters) {
    return static_cast<uint64_t>(j) | static_cast<uint64_t>(first) << 8 |
           static_cast<uint64_t>(extra) << 16 | letters << 24;
  }
  int j() const { return static_cast<int>(info & 0xFF); }
  int first() const { return static_cast<int>(info >> 8 & 0xFF); }
  int extra() const { return static_cast<int>(info >> 16 & 0xFF); }
};

// A query's state in this engine: budget + 1 masks per trie level.
struct BitRows : QueryState {
  using QueryState::QueryState;

  uint64_t full = 0;              // bits 0..m
  uint64_t* states = nullptr;     // level t at states + t * (budget + 1)
  const uint64_t* peq = nullptr;  // 128 masks: bit j + 1 set where q[j] is the letter
  const ScanLanes* lanes = nullptr;
  std::vector<Tail>* tails = nullptr;  // queued suffix lookups, reused across queries
  // The highest record of the array reached so far in this query: every
  // record up to it lies inside the array, so a scan may read ahead up to it.
  const Node* safe = nullptr;
};

// The path s.path[0..t) is a word (its end-of-word record r): its distance
// is the lowest level whose mask holds the whole query, if any.
inline void emitAtLowest(BitRows& s, int t, const Node* r, const uint64_t* cur, int b) {
  const uint64_t mBit = uint64_t{1} << s.m;
  if (cur[b] & mBit) {
    int k = 0;
    while (!(cur[k] & mBit)) ++k;
    s.emit(t, r, k);
  }
}

// A lookup that has matched the whole query: the word is the shared path,
// the lookup's extra letters and the query from `first` on, if its group
// holds an end-of-word record, which is always the group's last.
inline void emitTail(BitRows& s, const Tail& x, int t) {
  const Node* r = x.group;
  uint32_t w = recordWord(r);
  while (!isLast(w)) w = recordWord(++r);
  const int extra = x.extra();
  const int first = x.first();
  const int length = t + extra + (s.m - first);
  if (letterOf(w) != 0 || length > kMaxWordLength) return;
  // The word's bytes go straight into the answer's buffer, in three parts.
  std::string& words = s.sink->words;
  const size_t at = words.size();
  const uint64_t letters = x.info >> 24;  // the extra letters, low byte first
  char extraLetters[2];
  std::memcpy(extraLetters, &letters, sizeof extraLetters);
  words.append(s.path, static_cast<size_t>(t));
  words.append(extraLetters, static_cast<size_t>(extra));
  words.append(reinterpret_cast<const char*>(s.query) + first, static_cast<size_t>(s.m - first));
  // A tail has spent the whole budget.
  s.sink->entries.push_back({at, static_cast<uint64_t>(length), frequencyAt(r), s.budget});
}

// Runs the lookups that the call at depth t queued (s.tails from `base` on)
// one trie level at a time, so that all the groups that the next level reads
// are requested before any is waited for; then drops them.
void followAllQueued(BitRows& s, size_t base, int t) {
  const Node* safe = s.safe;
  Tail* tails = s.tails->data() + base;
  int n = static_cast<int>(s.tails->size() - base);
  while (n > 0) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      Tail x = tails[i];
      const int j = x.j();
      if (j == s.m) {
        emitTail(s, x, t);
        continue;
      }
      const Node* found = findLetter(x.group, s.query[j], *s.lanes, j, safe);
      if (found == nullptr) continue;
      x.group = found + valueOf(found);
      safe = x.group > safe ? x.group : safe;
      ++x.info;  // j + 1
      __builtin_prefetch(x.group);
      tails[kept++] = x;
    }
    n = kept;
  }
  s.safe = safe;
  s.tails->resize(base);
}

// followAllQueued, where the call queued any lookup.
inline void followAll(BitRows& s, size_t base, int t) {
  if (s.tails->size() != base) followAllQueued(s, base, t);
}

// kBudget is the budget when it is known at compile time (the common small
// ones, whose level loops then unroll), else 0 and the budget is s.budget.
template <int kBudget>
inline int budgetOf(const BitRows& s) {
  return kBudget > 0 ? kBudget : s.budget;
}

template <int kBudget>
void descendBits(BitRows& s, const Node* group, int t);

template <int kBudget>
void sweepOneLeft(BitRows& s, const Node* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq);

// True when level b - 1 is the lowest live level (levels 0 to b - 2 empty):
// the path has one edit left.
inline bool oneEditLeft(const uint64_t* cur, int b) {
  uint64_t lower = 0;
  for (int k = 0; k + 1 < b; ++k) lower |= cur[k];
  return lower == 0;
}

// Follows the children hits[0..count) that scanNarrow found in a group at
// depth u: `top` holds the cells their letter can reach. A child with one
// live cell becomes a queued lookup of the call at depth t (the letters from
// t to u stand in `letters`); one with more is visited.
template <int kBudget>
void followNarrowHits(BitRows& s, const Node* const* hits, int count, int u, uint64_t top, int t,
                      const char* letters) {
  // Children beyond the path buffer, which only an unchecked array can hold,
  // are not followed.
  if (u + 1 > kMaxWordLength) return;
  const int b = budgetOf<kBudget>(s);
  for (int i = 0; i < count; ++i) {
    // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign): scanNarrow wrote hits[0..count)
    const Node* r = hits[i];
    const uint32_t w = recordWord(r);
    const unsigned c = letterOf(w);
    const uint64_t hit = top & s.peq[c];
    const Node* children = r + valueOf(w);
    if ((hit & (hit - 1)) == 0) {
      __builtin_prefetch(children);
      const int j = __builtin_ctzll(hit);
      // At most one letter lies between t and u.
      const uint64_t between =
          u > t ? static_cast<unsigned char>(letters[0]) | static_cast<uint64_t>(c) << 8 : c;
      s.tails->push_back(Tail{children, Tail::pack(j, j, u - t + 1, between)});
    } else {
      s.path[u] = static_cast<char>(c);
      uint64_t* next = s.states + static_cast<size_t>(u + 1) * (b + 1);
      for (int k = 0; k < b; ++k) next[k] = 0;
      next[b] = hit;
      descendBits<kBudget>(s, children, u + 1);
    }
  }
}

// A group at depth u whose parent path has only level b live (cells `live`)
// and no transposition pending: a child lives exactly when its letter is the
// query byte after one of those cells, and then only level b is live in it.
// The hits are listed first, without a branch on each record's letter, then
// followed. (A sound group has at most 127 letters; past that, which only an
// unchecked array can hold, the list is followed and started anew.)
template <int kBudget>
void scanNarrow(BitRows& s, const Node* group, int u, uint64_t live, int t, const char* letters) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t top = live << 1;
  const Node* hits[128];
  int count = 0;
  for (const Node* r = group;; ++r) {
    const uint32_t w = recordWord(r);
    const unsigned c = letterOf(w);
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
    if (isLast(w)) break;
  }
  followNarrowHits<kBudget>(s, hits, count, u, top, t, letters);
}

// Visits the child `children` (letter c) of a group at depth t whose rows
// are cur (this level) and prior (the one above): computes the child's row
// into next, then follows it. A child left with only level b live, and
// nothing pending, is a suffix lookup when one cell is live, else scanned
// here rather than in a call of its own.
template <int kBudget>
inline void visitChild(BitRows& s, const Node* children, unsigned c, int t, const uint64_t* cur,
                       const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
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
  s.path[t] = static_cast<char>(c);
  if (next[b - 1] == 0 && ((cur[b - 1] << 2) & eq) == 0) {
    const uint64_t live = next[b];
    if ((live & (live - 1)) == 0) {
      const int j = __builtin_ctzll(live);
      s.tails->push_back(Tail{children, Tail::pack(j, j, 1, c)});
    } else {
      const char letter = static_cast<char>(c);
      scanNarrow<kBudget>(s, children, t + 1, live, t, &letter);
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
template <int kBudget>
void takePlainHit(BitRows& s, const Node* h, char c, int t, uint64_t plain, uint64_t* next) {
  const int b = budgetOf<kBudget>(s);
  const uint32_t w = recordWord(h);
  const unsigned e = letterOf(w);
  if (e == 0) {
    s.path[t] = c;
    s.emit(t + 1, h, b);
    return;
  }
  const uint64_t hit = (plain << 1) & s.peq[e];
  const Node* children = h + valueOf(w);
  if ((hit & (hit - 1)) == 0) {
    __builtin_prefetch(children);
    const int j = __builtin_ctzll(hit);
    s.tails->push_back(
        Tail{children, Tail::pack(j, j, 2, static_cast<unsigned char>(c) | uint64_t{e} << 8)});
  } else {
    s.path[t] = c;
    s.path[t + 1] = static_cast<char>(e);
    uint64_t* deeper = next + (b + 1);
    for (int k = 0; k < b; ++k) deeper[k] = 0;
    deeper[b] = hit;
    descendBits<kBudget>(s, children, t + 2);
    for (int k = 0; k < b; ++k) next[k] = 0;
    next[b] = plain;
  }
}

// Searches the groups of the sweep's plain children (starts[i], letter
// letters[i]) for the letters that can follow P, and takes each hit.
template <int kBudget>
void searchPlainGroups(BitRows& s, const Node* const* starts, const char* letters, int plains,
                       int t, uint64_t plain, uint64_t* next) {
  const int b = budgetOf<kBudget>(s);
  const PlainLetters wanted(plain, s.m, s.peq, *s.lanes);
  // The rows of a plain child: P at level b, nothing below.
  for (int k = 0; k < b; ++k) next[k] = 0;
  next[b] = plain;
  scanPlainGroups(starts, plains, s.safe, wanted, [&](const Node* h, int i) {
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
// (it is the query byte two after a cell of A, or completes one from the
// row above). A match after a cell of level b that lands inside P changes
// nothing. Every other child is "plain": exactly P at level b and nothing
// below, whatever its letter, so below it only the query bytes after P can
// follow. The groups of all plain children are searched for one set of
// letters (searchPlainGroups).
template <int kBudget>
void sweepOneLeft(BitRows& s, const Node* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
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
  const Node* starts[128];
  char letters[128];
  int plains = 0;
  const Node* safe = s.safe;
  for (const Node* r = group;; ++r) {
    const uint32_t w = recordWord(r);
    const unsigned c = letterOf(w);
    if (c == 0) {
      emitAtLowest(s, t, r, cur, b);
      break;
    }
    const Node* children = r + valueOf(w);
    __builtin_prefetch(children);
    safe = children > safe ? children : safe;
    // (A sound group has at most 127 letters; a longer one, which only an
    // unchecked array can hold, is visited child by child past that.)
    if ((s.peq[c] & specialOrSwap) | (plains == 128)) {
      visitChild<kBudget>(s, children, c, t, cur, prior, next, prevEq);
    } else {
      starts[plains] = children;
      letters[plains] = static_cast<char>(c);
      ++plains;
    }
    if (isLast(w)) break;
  }
  // (The visits above may have seen records further on.)
  s.safe = s.safe > safe ? s.safe : safe;
  // With P empty nothing below a plain child can match.
  if (plains == 0 || plain == 0) return;
  searchPlainGroups<kBudget>(s, starts, letters, plains, t, plain, next);
}

// A group at depth t whose parent has no cell below b: a child keeps a cell
// only by matching the query byte after one of the parent's level-b cells
// (`live`), or by completing a transposition (swapTop); every other letter
// fails at once. The levels below b can then hold only transpositions.
template <int kBudget>
void descendMatchesAndSwaps(BitRows& s, const Node* group, int t, const uint64_t* prior,
                            uint64_t* next, uint64_t prevEq, uint64_t live, uint64_t swapTop) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t full = s.full;
  const uint64_t top = live << 1;
  for (const Node* r = group;; ++r) {
    const unsigned c = letterOf(r);
    if (c == 0) {
      if (live >> s.m & 1) s.emit(t, r, b);
      break;
    }
    const uint64_t eq = s.peq[c];
    const uint64_t hit = (top & eq) | (swapTop & (eq << 1));
    if (hit != 0 && t + 1 <= kMaxWordLength) {
      s.path[t] = static_cast<char>(c);
      const uint64_t swapEq = (eq << 1) & prevEq;
      uint64_t below = 0;
      for (int k = 0; k < b; ++k) {
        below = ((below << 1) & full) | (k > 0 ? (prior[k - 1] << 2) & swapEq : 0);
        next[k] = below;
      }
      next[b] = hit | ((below << 1) & full);
      descendBits<kBudget>(s, childGroup(r), t + 1);
    }
    if (isLast(r)) break;
  }
}

// A group at depth t whose parent has a cell below b, so that every child
// keeps one (insertion): all their groups are asked for before the first
// visit.
template <int kBudget>
void visitEveryChild(BitRows& s, const Node* group, int t, const uint64_t* cur,
                     const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  const Node* safe = s.safe;
  for (const Node* r = group; letterOf(r) != 0; ++r) {
    const Node* children = childGroup(r);
    __builtin_prefetch(children);
    safe = children > safe ? children : safe;
    if (isLast(r)) break;
  }
  s.safe = safe;
  for (const Node* r = group;; ++r) {
    const unsigned c = letterOf(r);
    if (c == 0) {
      emitAtLowest(s, t, r, cur, budgetOf<kBudget>(s));
      break;
    }
    if (t + 1 <= kMaxWordLength)
      visitChild<kBudget>(s, childGroup(r), c, t, cur, prior, next, prevEq);
    if (isLast(r)) break;
  }
}

// Visits the group whose records have depth t: the masks of level t are
// those of the path s.path[0..t), already computed.
template <int kBudget>
void descendBits(BitRows& s, const Node* group, int t) {
  const int b = budgetOf<kBudget>(s);
  const int levels = b + 1;
  const uint64_t* cur = s.states + static_cast<size_t>(t) * levels;
  // Above the root the grandparent level is empty, as is the mask of the
  // previous letter, so no transposition is taken there.
  const uint64_t* prior =
      t > 0 ? cur - levels : s.states + static_cast<size_t>(kMaxWordLength + 1) * levels;
  uint64_t* next = s.states + static_cast<size_t>(t + 1) * levels;
  const uint64_t prevEq = t > 0 ? s.peq[static_cast<unsigned char>(s.path[t - 1])] : 0;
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

thread_local std::vector<uint64_t> bitStorage;
thread_local std::vector<Tail> tailStorage;
thread_local ScanLanes laneStorage;

// The letter masks of the query being searched; all zero between queries, so
// that a query sets and then clears only its own letters' masks rather than
// clearing all 128.
thread_local uint64_t peqStorage[128];

// Sets the query's masks for the lifetime of a search, and clears them on
// every way out of it.
struct LetterMasks {
  const unsigned char* query;
  int m;
  LetterMasks(const unsigned char* q, int length) : query(q), m(length) {
    for (int j = 0; j < m; ++j)
      if (query[j] < 128) peqStorage[query[j]] |= uint64_t{1} << (j + 1);
  }
  ~LetterMasks() {
    for (int j = 0; j < m; ++j)
      if (query[j] < 128) peqStorage[query[j]] = 0;
  }
};

// The masks of every trie level, the empty path's filled in: one level per
// trie depth, plus an empty one that stands above the root.
uint64_t* startingLevels(int m, int budget, uint64_t full) {
  const int levels = budget + 1;
  const size_t cells = static_cast<size_t>(kMaxWordLength + 2) * static_cast<size_t>(levels);
  if (bitStorage.size() < cells) bitStorage.resize(cells);
  uint64_t* states = bitStorage.data();
  std::fill_n(states + static_cast<size_t>(kMaxWordLength + 1) * levels, levels, 0);
  // Level k of the empty path: the first k query bytes deleted.
  for (int k = 0; k < levels; ++k) states[k] = k >= m ? full : (uint64_t{1} << (k + 1)) - 1;
  return states;
}

}  // namespace

void walkBitRows(const unsigned char* query, int m, int budget, const Node* group,
                 MatchSink& sink) {
  BitRows s(query, m, budget, sink);
  s.full = m == 63 ? ~uint64_t{0} : (uint64_t{1} << (m + 1)) - 1;
  const LetterMasks masks(query, m);
  s.peq = peqStorage;
  laneStorage.set(query, m);
  s.lanes = &laneStorage;
  s.states = startingLevels(m, budget, s.full);
  s.tails = &tailStorage;
  s.safe = group;  // the root group's start, a record of the array
  switch (budget) {
    case 1: descendBits<1>(s, group, 0); break;
    case 2: descendBits<2>(s, group, 0); break;
    case 3: descendBits<3>(s, group, 0); break;
    case 4: descendBits<4>(s, group, 0); break;
    default: descendBits<0>(s, group, 0); break;
  }
}
