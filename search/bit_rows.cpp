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

#include "engines.h"

namespace {

// A letter's bits in a Tail: a code point has 21.
constexpr int kTailLetterBits = 21;
constexpr int kTailLettersShift = 18;

// A suffix lookup in progress. Below the shared path s.path[0..t) of the
// call that made it, and the `extra` letters after that (at most two), the
// query letters from `first` on have been matched down to `group`, which is
// to be searched for q[j]. With no edit left, only that suffix can still
// follow. The small fields are packed in one word, built in registers and
// stored whole: a Tail written byte by byte and then copied reads back bytes
// that are still on their way to memory.
// A folded search's Tail knows which query letters it matched as their
// class mate (F::classMate: A for a), bit j for q[j], so that its word is
// spelled as the records spell it; an unfolded one has no such field.
struct NoMates {};
template <class F>
using MateBits = std::conditional_t<F::kFolded, uint64_t, NoMates>;

template <class F>
struct Tail {
  const typename F::Record* group;
  // j | first << 8 | extra << 16 | letters << 18: j and first one byte each,
  // extra two bits, then the extra letters, 21 bits each, the first lowest.
  uint64_t info;
  [[no_unique_address]] MateBits<F> mates{};

  static uint64_t pack(int j, int first, int extra, uint64_t letters) {
    return static_cast<uint64_t>(j) | static_cast<uint64_t>(first) << 8 |
           static_cast<uint64_t>(extra) << 16 | letters << kTailLettersShift;
  }
  int j() const { return static_cast<int>(info & 0xFF); }
  int first() const { return static_cast<int>(info >> 8 & 0xFF); }
  int extra() const { return static_cast<int>(info >> 16 & 0x3); }
};
static_assert(kTailLettersShift + 2 * kTailLetterBits <= 64);

// The extra letters of a Tail: `first`, then `second` after it.
inline uint64_t tailLetters(uint64_t first, uint64_t second = 0) {
  return first | second << kTailLetterBits;
}

// A query's state in this engine: budget + 1 masks per trie level.
template <class F>
struct BitRows : QueryState<F> {
  using QueryState<F>::QueryState;
  using Record = typename F::Record;

  uint64_t full = 0;           // bits 0..m
  uint64_t* states = nullptr;  // level t at states + t * (budget + 1)
  typename F::MaskView peq{};  // peq[c]: bit j + 1 set where q[j] is the letter c
  const typename F::Lanes* lanes = nullptr;
  std::vector<Tail<F>>* tails = nullptr;  // queued suffix lookups, reused across queries
  // The highest record of the array reached so far in this query: every
  // record up to it lies inside the array, so a scan may read ahead up to it.
  const Record* safe = nullptr;
};

// The path s.path[0..t) is a word (its end-of-word record r): its distance
// is the lowest level whose mask holds the whole query, if any.
template <class F>
inline void emitAtLowest(BitRows<F>& s, int t, const typename F::Record* r, const uint64_t* cur,
                         int b) {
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
template <class F>
inline void emitTail(BitRows<F>& s, const Tail<F>& x, int t) {
  using Letter = typename F::Letter;
  const typename F::Record* r = x.group;
  typename F::Word w = F::read(r);
  while (!F::last(w)) w = F::read(++r);
  const int extra = x.extra();
  const int first = x.first();
  const int length = t + extra + (s.m - first);
  if (F::letter(w) != 0 || length > kMaxWordLength) return;
  // The word goes straight into the answer's buffer, in three parts.
  std::string& words = s.sink->words;
  const size_t at = words.size();
  const uint64_t letters = x.info >> kTailLettersShift;
  constexpr uint64_t kOne = (uint64_t{1} << kTailLetterBits) - 1;
  const Letter extraLetters[2] = {static_cast<Letter>(letters & kOne),
                                  static_cast<Letter>(letters >> kTailLetterBits & kOne)};
  F::append(words, s.path, static_cast<size_t>(t));
  F::append(words, extraLetters, static_cast<size_t>(extra));
  const size_t suffix = words.size();
  F::append(words, s.query + first, static_cast<size_t>(s.m - first));
  if constexpr (F::kFolded) {
    // The letters matched as their class mate, put back as the records
    // spell them (only the first format's lookups are queued, and its
    // letters are one byte each).
    for (uint64_t b = x.mates >> first; b != 0; b &= b - 1) {
      const int p = first + __builtin_ctzll(b);
      words[suffix + static_cast<size_t>(p - first)] = static_cast<char>(F::classMate(s.query[p]));
    }
  }
  // A tail has spent the whole budget.
  s.sink->entries.push_back({at, words.size() - at, F::frequency(r), s.budget});
}

// Runs the lookups that the call at depth t queued (s.tails from `base` on)
// one trie level at a time, so that all the groups that the next level reads
// are requested before any is waited for; then drops them.
template <class F>
void followAllQueued(BitRows<F>& s, size_t base, int t) {
  const typename F::Record* safe = s.safe;
  Tail<F>* tails = s.tails->data() + base;
  int n = static_cast<int>(s.tails->size() - base);
  // Folded: the lookups that found the class mate of their letter as well,
  // which go on as lookups of their own.
  thread_local std::vector<Tail<F>> forks;
  while (n > 0) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      Tail<F> x = tails[i];
      const int j = x.j();
      if (j == s.m) {
        emitTail(s, x, t);
        continue;
      }
      if constexpr (F::kFolded && F::kQueueLookups) {
        // The letter and its class mate, at most one record each.
        const typename F::Record* found[2];
        const int n = F::findClass(x.group, s.query[j], *s.lanes, j, safe, found);
        if (n == 0) continue;
        ++x.info;  // j + 1
        for (int k = 0; k < n; ++k) {
          Tail<F> y = x;
          if (F::letter(found[k]) != s.query[j]) y.mates |= uint64_t{1} << j;
          y.group = F::child(found[k]);
          safe = y.group > safe ? y.group : safe;
          __builtin_prefetch(y.group);
          if (k == 0)
            tails[kept++] = y;
          else
            forks.push_back(y);
        }
        continue;
      }
      const typename F::Record* found = F::findLetter(x.group, s.query[j], *s.lanes, j, safe);
      if (found == nullptr) continue;
      x.group = F::child(found);
      safe = x.group > safe ? x.group : safe;
      ++x.info;  // j + 1
      __builtin_prefetch(x.group);
      tails[kept++] = x;
    }
    if constexpr (F::kFolded) {
      if (!forks.empty()) {
        s.tails->resize(base + static_cast<size_t>(kept));
        s.tails->insert(s.tails->end(), forks.begin(), forks.end());
        kept += static_cast<int>(forks.size());
        forks.clear();
        tails = s.tails->data() + base;
      }
    }
    n = kept;
  }
  s.safe = safe;
  s.tails->resize(base);
}

// followAllQueued, where the call queued any lookup.
template <class F>
inline void followAll(BitRows<F>& s, size_t base, int t) {
  if (s.tails->size() != base) followAllQueued(s, base, t);
}

// A lookup of the call at depth t: queued, where the format's scans gain
// from having many groups' reads under way at once (F::kQueueLookups), else
// followed to its end at once.
template <class F>
inline void lookUp(BitRows<F>& s, Tail<F> x, int t) {
  if constexpr (F::kQueueLookups) {
    s.tails->push_back(x);
  } else {
    for (int j = x.j(); j < s.m; ++j) {
      const typename F::Record* found = F::findLetter(x.group, s.query[j], *s.lanes, j, s.safe);
      if (found == nullptr) return;
      x.group = F::child(found);
    }
    emitTail(s, x, t);
  }
}

// The suffix lookup of a folded search (F::kFolded): the path s.path[0..t)
// has used the whole budget with the query letters before j, so only
// q[j..m) can follow, each as any record of its letter's class, and then
// the word's end. Followed depth first, the records' own letters on the
// path: a group may hold several records of one class, which a Tail, with
// its one record per letter and its letters taken from the query, cannot.
template <class F>
void foldedSuffix(BitRows<F>& s, const typename F::Record* group, int t, int j) {
  using Letter = typename F::Letter;
  if (j == s.m) {
    // The word's end: the group's end-of-word record, always its last.
    const typename F::Record* r = group;
    while (!F::last(r)) ++r;
    if (F::letter(r) == 0) s.emit(t, r, s.budget);
    return;
  }
  if (t + 1 > kMaxWordLength) return;
  // The letters ascend, so none after the class's largest can be in it.
  static_assert(F::kGroupsAscend, "a group scanned in letter order");
  const Letter top = F::classTop(s.query[j]);
  for (const typename F::Record* r = group;; ++r) {
    const typename F::Word w = F::read(r);
    const auto c = static_cast<Letter>(F::letter(w));
    if (c == 0 || c > top) return;
    if (F::foldLetter(c) == s.query[j]) {
      s.path[t] = c;
      foldedSuffix(s, F::child(r, w), t + 1, j + 1);
    }
    if (F::last(w)) return;
  }
}

// kBudget is the budget when it is known at compile time (the common small
// ones, whose level loops then unroll), else 0 and the budget is s.budget.
template <int kBudget, class F>
inline int budgetOf(const BitRows<F>& s) {
  if constexpr (kBudget > 0) return kBudget;
  // walkBitRows is given budgets of 1 to kMaxBitBudget only; saying so lets
  // the compiler and the analyser rely on it.
  if (s.budget < 1 || s.budget > kMaxBitBudget) __builtin_unreachable();
  return s.budget;
}

template <int kBudget, class F>
void descendBits(BitRows<F>& s, const typename F::Record* group, int t);

template <int kBudget, class F>
void sweepOneLeft(BitRows<F>& s, const typename F::Record* group, int t, const uint64_t* cur,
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
                       typename F::Letter c, int t, const uint64_t* cur, const uint64_t* prior,
                       uint64_t* next, uint64_t prevEq) {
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
      visitChild<kBudget>(s, F::child(r), static_cast<typename F::Letter>(c), t, cur, prior,
                          next, prevEq);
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
  s.tails = &tailStorage<F>;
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
