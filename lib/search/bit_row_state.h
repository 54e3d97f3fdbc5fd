// The bit-parallel rows' query state and their suffix lookups (Tail), for
// bit_rows.cpp alone, which holds the descent that uses them. Its names have
// internal linkage, as they had in that file: the engine is one translation
// unit, compiled as one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "engines.h"

namespace nearword::detail {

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

// The queued suffix lookups of a query: the first size() of a store that is
// kept across queries and only grows, so that queuing one is a store and a
// compare.
template <class T>
class TailQueue {
 public:
  explicit TailQueue(std::vector<T>& store) : store_(store) {}
  size_t size() const { return size_; }
  T* data() { return store_.data(); }
  void resize(size_t n) {
    if (n > store_.size()) grow(n);
    size_ = n;
  }
  void push_back(const T& x) {
    if (size_ == store_.size()) grow(size_ + 1);
    store_[size_++] = x;
  }
  void append(const std::vector<T>& more) {
    const size_t at = size_;
    resize(size_ + more.size());
    std::copy(more.begin(), more.end(), store_.begin() + static_cast<ptrdiff_t>(at));
  }

 private:
  [[gnu::noinline]] void grow(size_t least) {
    store_.resize(std::max(least, 2 * store_.size() + 64));
  }
  std::vector<T>& store_;
  size_t size_ = 0;
};

// A query's state in this engine: budget + 1 masks per trie level.
template <class F>
struct BitRows : QueryState<F> {
  using QueryState<F>::QueryState;
  using Record = typename F::Record;

  uint64_t full = 0;           // bits 0..m
  uint64_t* states = nullptr;  // level t at states + t * (budget + 1)
  typename F::MaskView peq{};  // peq[c]: bit j + 1 set where q[j] is the letter c
  const typename F::Lanes* lanes = nullptr;
  TailQueue<Tail<F>>* tails = nullptr;  // queued suffix lookups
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
        s.tails->append(forks);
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

// True when level b - 1 is the lowest live level (levels 0 to b - 2 empty):
// the path has one edit left.
inline bool oneEditLeft(const uint64_t* cur, int b) {
  uint64_t lower = 0;
  for (int k = 0; k + 1 < b; ++k) lower |= cur[k];
  return lower == 0;
}

}  // namespace

}  // namespace nearword::detail
