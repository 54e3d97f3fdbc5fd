// The bit-parallel rows over code points: the second format's table for
// queries of at most kMaxLetterBitQuery letters and budgets up to
// kMaxLetterBitBudget. Level k of a trie level is a mask whose bit j is set
// when the query prefix q[0..j) lies within k edits of the trie path (the
// cells of the row that hold at most k). For a child of letter c, with `eq`
// the mask of the query positions that hold c (bit j + 1 for q[j] == c),
// level k follows from level k of the parent (match: cur[k] << 1 & eq),
// level k - 1 of the parent (insertion and substitution), level k - 1 of
// the child itself (deletion) and level k - 1 of the grandparent
// (transposition: prior[k-1] << 2, where q[j-2] is c and q[j-1] the
// parent's letter).
//
// The masks of the query's letters: a direct table for code points below
// kDirectLetters (the letters of one or two bytes of UTF-8) and a small
// open-addressing table for the rest; a dictionary letter that the query
// lacks finds 0 in either.
//
// What is pruned, and why no match is lost:
// - A subtree is left when level b of the child is empty: no cell is within
//   the budget. A descendant's cell is one of this row's cells plus edits,
//   or, by a transposition, the parent row's cell plus 1, which is at least
//   the cell of this row that the substitution into it gives; so none is
//   within b.
// - A bit j of level b needs |j - t| <= b, so no path deeper than m + b
//   letters is visited, which bounds the rows kept.
// - Where level b - 1 is empty and no transposition can complete into level
//   b, every cell left holds exactly b, and with no edit left a live cell j
//   can only go on by matching q[j], q[j + 1], ... to the end: the path
//   continues as the query's suffix from j and ends there, or not at all.
//   Each live cell is followed as such a suffix lookup. Suffixes from
//   different cells have different lengths, so no word is found twice.
//   A group's letters ascend, so a lookup leaves a group at the first letter
//   not below the one it wants.
// - Where the lowest live level is b - 1 (one edit left), a child whose
//   letter neither matches the query after a cell that could gain from it
//   nor takes part in a transposition gets the same row as any other such
//   child: the cells P = A | A << 1 of level b - 1 (A) and the ones after
//   them, at level b, and nothing below. Such "plain" children are not given
//   rows of their own: each of their groups is searched for the query
//   letters after the cells of P, as the suffix lookups would.
// - The records form a tree (the loader checks it), so each end-of-word
//   record is met once on each path that reaches it, and the paths that
//   reach a record are one: one match per word, at the lowest level whose
//   mask holds the whole query, which is its distance.
#include <algorithm>
#include <cstdint>
#include <string>

#include "letters.h"

namespace {

// Code points below this have their masks in a direct table: ASCII, Latin,
// Greek, Cyrillic, Hebrew, Arabic and the other letters of two UTF-8 bytes.
constexpr char32_t kDirectLetters = 0x800;
// Slots of the table of the other letters: a power of two, over twice the
// distinct letters a query can hold, so that probe chains stay short.
constexpr int kHighSlots = 128;
// Rows: the root's, and one per letter of a path of up to m + b letters,
// and one for the children of the deepest path.
constexpr int kMaxRows = kMaxLetterBitQuery + kMaxLetterBitBudget + 2;

struct HighMask {
  char32_t letter;  // 0: a free slot (no query letter of this table is 0)
  uint64_t mask;
};

// The masks of the query being searched; all zero between queries, so that a
// query sets and then clears only its own letters' masks.
thread_local uint64_t directMasks[kDirectLetters];
thread_local HighMask highMasks[kHighSlots];

inline unsigned slotOf(char32_t c) {
  return (static_cast<uint32_t>(c) * 0x9E3779B1u) >> 25;  // the top 7 bits
}

// Sets the query's masks for the lifetime of a search, and clears them on
// every way out of it.
class LetterMasks {
 public:
  LetterMasks(const char32_t* query, int m) {
    for (int j = 0; j < m; ++j) {
      const char32_t c = query[j];
      const uint64_t bit = uint64_t{1} << (j + 1);
      if (c < kDirectLetters) {
        directMasks[c] |= bit;
      } else if (c <= kMaxCodePoint) {  // an invalid byte's letter equals no record's
        unsigned s = slotOf(c);
        while (highMasks[s].letter != 0 && highMasks[s].letter != c) s = (s + 1) % kHighSlots;
        if (highMasks[s].letter == 0) {
          highMasks[s].letter = c;
          used_[usedCount_++] = static_cast<uint8_t>(s);
        }
        highMasks[s].mask |= bit;
      }
    }
    for (int j = 0; j < m; ++j)
      if (query[j] < kDirectLetters) directLetters_[directCount_++] = query[j];
  }
  ~LetterMasks() {
    for (int i = 0; i < directCount_; ++i) directMasks[directLetters_[i]] = 0;
    for (int i = 0; i < usedCount_; ++i) highMasks[used_[i]] = HighMask{0, 0};
  }
  LetterMasks(const LetterMasks&) = delete;
  LetterMasks& operator=(const LetterMasks&) = delete;

  bool anyHigh() const { return usedCount_ != 0; }

 private:
  char32_t directLetters_[kMaxLetterBitQuery];
  uint8_t used_[kMaxLetterBitQuery];
  int directCount_ = 0;
  int usedCount_ = 0;
};

// A query's state in this engine: budget + 1 masks per trie level.
struct LetterRows {
  const char32_t* query;
  int m;
  int budget;
  MatchSink* sink;
  uint64_t full;                // bits 0..m
  const uint64_t* direct;       // directMasks
  const HighMask* high;         // highMasks, or nullptr when the query has no such letter
  uint64_t* states;             // level t at states + t * (budget + 1)
  const uint64_t* none;         // budget + 1 empty levels, above the root
  char32_t path[kMaxRows];      // path[0..t) spells the records above depth t

  // The mask of the query positions that hold c, shifted up one.
  uint64_t eqOf(char32_t c) const {
    if (c < kDirectLetters) return direct[c];
    if (high == nullptr) return 0;
    for (unsigned s = slotOf(c);; s = (s + 1) % kHighSlots) {
      if (high[s].letter == c) return high[s].mask;
      if (high[s].letter == 0) return 0;
    }
  }

  // The word path[0..t) + query[first..m), at `distance`.
  void emit(int t, int first, int32_t freq, int distance) {
    std::string& words = sink->words;
    const size_t at = words.size();
    char bytes[4];
    for (int i = 0; i < t; ++i) words.append(bytes, static_cast<size_t>(encodeUtf8(path[i], bytes)));
    for (int j = first; j < m; ++j)
      words.append(bytes, static_cast<size_t>(encodeUtf8(query[j], bytes)));
    sink->entries.push_back({at, words.size() - at, freq, distance});
  }
};

template <int kBudget>
inline int budgetOf(const LetterRows& s) {
  if constexpr (kBudget > 0) return kBudget;
  // walkLetters gives this engine budgets of 1 to kMaxLetterBitBudget only;
  // saying so lets the compiler and the analyser rely on it.
  if (s.budget < 1 || s.budget > kMaxLetterBitBudget) __builtin_unreachable();
  return s.budget;
}

// The end-of-word record of the group from r, or nullptr: it is always the
// group's last.
inline const Utf8Node* endOfWord(const Utf8Node* r) {
  while (!isLast(*r)) ++r;
  return letterOf(*r) == 0 ? r : nullptr;
}

// The record of letter c in the group from r, or nullptr. A group's letters
// ascend and its end-of-word record (letter 0) is its last; a head below c
// is a letter below c without the last flag (bits 21-30 are 0), so the scan
// stops at the first letter not below c, or at the group's end.
inline const Utf8Node* findLetter(const Utf8Node* r, char32_t c) {
  while (r->head < c) ++r;
  return letterOf(*r) == c ? r : nullptr;
}

// The path path[0..t) with no edit left and one live cell j: only the
// query's suffix from j can follow, then the end of the word.
inline void followSuffix(LetterRows& s, const Utf8Node* group, int t, int j, int distance) {
  const int first = j;
  for (; j < s.m; ++j) {
    const Utf8Node* r = findLetter(group, s.query[j]);
    if (r == nullptr) return;
    group = childGroup(r);
  }
  if (const Utf8Node* end = endOfWord(group)) s.emit(t, first, frequencyOf(*end), distance);
}

// Every live cell of `live` (all at the budget, none pending) followed as a
// suffix lookup from the group below path[0..t). One cell is looked up
// directly; for more, the group is read once, and each letter that matches
// the query after a live cell starts the lookups of the cells it reaches.
inline void followSuffixes(LetterRows& s, const Utf8Node* group, int t, uint64_t live, int b) {
  if ((live & (live - 1)) == 0) {
    followSuffix(s, group, t, __builtin_ctzll(live), b);
    return;
  }
  const uint64_t top = live << 1;
  for (const Utf8Node* r = group;; ++r) {
    const char32_t c = letterOf(*r);
    if (c == 0) {
      if (live >> s.m & 1) s.emit(t, s.m, frequencyOf(*r), b);
      return;
    }
    if (const uint64_t hit = top & s.eqOf(c)) {
      s.path[t] = c;
      for (uint64_t h = hit; h != 0; h &= h - 1)
        followSuffix(s, childGroup(r), t + 1, __builtin_ctzll(h), b);
    }
    if (isLast(*r)) return;
  }
}

// The path path[0..t) is a word (its end-of-word record r): its distance is
// the lowest level whose mask holds the whole query, if any.
inline void emitAtLowest(LetterRows& s, int t, const Utf8Node* r, const uint64_t* cur, int b) {
  const uint64_t mBit = uint64_t{1} << s.m;
  if (cur[b] & mBit) {
    int k = 0;
    while (!(cur[k] & mBit)) ++k;
    s.emit(t, s.m, frequencyOf(*r), k);
  }
}

template <int kBudget>
void descendLetters(LetterRows& s, const Utf8Node* group, int t);

// The child `children` (letter c, mask eq) of a group at depth t whose rows
// are cur and prior: its row into next, then followed.
template <int kBudget>
inline void visitChild(LetterRows& s, const Utf8Node* children, char32_t c, uint64_t eq, int t,
                       const uint64_t* cur, const uint64_t* prior, uint64_t* next,
                       uint64_t prevEq) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t full = s.full;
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
  if (next[b] == 0) return;
  s.path[t] = c;
  if (next[b - 1] == 0 && ((cur[b - 1] << 2) & eq) == 0) {
    followSuffixes(s, children, t + 1, next[b], b);
  } else {
    descendLetters<kBudget>(s, children, t + 1);
  }
}

// A group at depth t whose parent has no cell below b but a transposition
// that can complete into level b with the next letter (swapTop): a child
// keeps a cell only by matching the query after one of the parent's level-b
// cells (`live`), or by completing the transposition; the levels below b can
// then hold only transpositions.
template <int kBudget>
void descendMatchesAndSwaps(LetterRows& s, const Utf8Node* group, int t, const uint64_t* prior,
                            uint64_t* next, uint64_t prevEq, uint64_t live, uint64_t swapTop) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t full = s.full;
  const uint64_t top = live << 1;
  for (const Utf8Node* r = group;; ++r) {
    const char32_t c = letterOf(*r);
    if (c == 0) {
      if (live >> s.m & 1) s.emit(t, s.m, frequencyOf(*r), b);
      break;
    }
    const uint64_t eq = s.eqOf(c);
    const uint64_t hit = (top & eq) | (swapTop & (eq << 1));
    if (hit != 0) {
      s.path[t] = c;
      const uint64_t swapEq = (eq << 1) & prevEq;
      uint64_t below = 0;
      for (int k = 0; k < b; ++k) {
        below = ((below << 1) & full) | (k > 0 ? (prior[k - 1] << 2) & swapEq : 0);
        next[k] = below;
      }
      next[b] = hit | ((below << 1) & full);
      descendLetters<kBudget>(s, childGroup(r), t + 1);
    }
    if (isLast(*r)) break;
  }
}

// True when level b - 1 is the lowest live level (levels 0 to b - 2 empty):
// the path has one edit left.
inline bool oneEditLeft(const uint64_t* cur, int b) {
  uint64_t lower = 0;
  for (int k = 0; k + 1 < b; ++k) lower |= cur[k];
  return lower == 0;
}

// A group at depth t whose path has one edit left: its lowest live level is
// b - 1 (cells A), and level b holds A's cells and more. Every child is
// reached by an insertion or substitution from A, which gives it the cells
// P = A | A << 1 at level b. A child is "special", and visited as usual,
// when its letter gives it more: it matches the query after a cell of A, or
// after a cell of level b whose next cell is not in P, or it may take part
// in a transposition (it is the query letter two after a cell of A, or
// completes one from the row above). Every other child is "plain": exactly
// P at level b and nothing below, whatever its letter, so below it only the
// query's suffixes from the cells of P can follow.
template <int kBudget>
void sweepOneLeft(LetterRows& s, const Utf8Node* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  const int b = budgetOf<kBudget>(s);
  const uint64_t a = cur[b - 1];
  const uint64_t plain = (a | (a << 1)) & s.full;
  const uint64_t special = (a << 1) | (a << 2) | ((cur[b] << 1) & ~plain);
  const uint64_t swapPrior = (((b >= 2 ? prior[b - 2] : 0) | prior[b - 1]) << 2) & prevEq;
  // A letter whose mask meets `special`, or whose mask shifted up one meets
  // swapPrior (the same as the mask meeting swapPrior shifted down one).
  const uint64_t specialOrSwap = special | (swapPrior >> 1);
  for (const Utf8Node* r = group;; ++r) {
    const char32_t c = letterOf(*r);
    if (c == 0) {
      emitAtLowest(s, t, r, cur, b);
      break;
    }
    const uint64_t eq = s.eqOf(c);
    if (eq & specialOrSwap) {
      visitChild<kBudget>(s, childGroup(r), c, eq, t, cur, prior, next, prevEq);
    } else if (plain != 0) {
      s.path[t] = c;
      followSuffixes(s, childGroup(r), t + 1, plain, b);
    }
    if (isLast(*r)) break;
  }
}

// A group at depth t whose parent has a cell below b, so that every child
// keeps one (insertion).
template <int kBudget>
void visitEveryChild(LetterRows& s, const Utf8Node* group, int t, const uint64_t* cur,
                     const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  for (const Utf8Node* r = group;; ++r) {
    const char32_t c = letterOf(*r);
    if (c == 0) {
      emitAtLowest(s, t, r, cur, budgetOf<kBudget>(s));
      break;
    }
    visitChild<kBudget>(s, childGroup(r), c, s.eqOf(c), t, cur, prior, next, prevEq);
    if (isLast(*r)) break;
  }
}

// Visits the group whose records have depth t: the masks of level t are
// those of the path path[0..t), already computed, and level b is not empty.
template <int kBudget>
void descendLetters(LetterRows& s, const Utf8Node* group, int t) {
  const int b = budgetOf<kBudget>(s);
  const int levels = b + 1;
  const uint64_t* cur = s.states + static_cast<size_t>(t) * levels;
  // Above the root the grandparent level is empty, as is the mask of the
  // previous letter, so no transposition is taken there.
  const uint64_t* prior = t > 0 ? cur - levels : s.none;
  uint64_t* next = s.states + static_cast<size_t>(t + 1) * levels;
  const uint64_t prevEq = t > 0 ? s.eqOf(s.path[t - 1]) : 0;
  // Transpositions that can complete into level b with the next letter.
  const uint64_t swapTop = (prior[b - 1] << 2) & prevEq;
  if (cur[b - 1] == 0 && swapTop == 0) {
    followSuffixes(s, group, t, cur[b], b);
  } else if (cur[b - 1] == 0) {
    descendMatchesAndSwaps<kBudget>(s, group, t, prior, next, prevEq, cur[b], swapTop);
  } else if (oneEditLeft(cur, b)) {
    sweepOneLeft<kBudget>(s, group, t, cur, prior, next, prevEq);
  } else {
    visitEveryChild<kBudget>(s, group, t, cur, prior, next, prevEq);
  }
}

}  // namespace

void walkLetterBitRows(const char32_t* query, int m, int budget, const Utf8Node* group,
                       MatchSink& sink) {
  if (budget < 1 || budget > kMaxLetterBitBudget || m < 0 || m > kMaxLetterBitQuery)
    __builtin_unreachable();  // walkLetters's choice of engine
  const LetterMasks masks(query, m);
  uint64_t states[kMaxRows * (kMaxLetterBitBudget + 1)];
  uint64_t none[kMaxLetterBitBudget + 1] = {};
  LetterRows s{query, m, budget, &sink, 0, directMasks, masks.anyHigh() ? highMasks : nullptr,
               states, none, {}};
  s.full = m == 63 ? ~uint64_t{0} : (uint64_t{1} << (m + 1)) - 1;
  // Level k of the empty path: the first k query letters deleted.
  for (int k = 0; k <= budget; ++k) states[k] = k >= m ? s.full : (uint64_t{1} << (k + 1)) - 1;
  switch (budget) {
    case 1: descendLetters<1>(s, group, 0); break;
    case 2: descendLetters<2>(s, group, 0); break;
    case 3: descendLetters<3>(s, group, 0); break;
    case 4: descendLetters<4>(s, group, 0); break;
    default: descendLetters<0>(s, group, 0); break;
  }
}
