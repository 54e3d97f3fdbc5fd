// The bounded search: a depth-first walk of the compiled trie, read in place,
// that carries the optimal-string-alignment table of the query against the
// trie path one row per trie level. Each record is entered at most once per
// query, so the work is bounded by (records) x (query length + 1) and one
// item is made per word found.
//
// Row t holds, for every query prefix q[0..j), its distance to the path of
// length t. A child's row follows from its parent's row (match or
// substitution, insertion), from itself (deletion) and from its grandparent's
// row (transposition of the last two letters). Two forms of the row:
// - bit-parallel, for queries of at most 63 bytes and budgets up to 15: level
//   k of a row is a mask of the cells that hold at most k, so a child costs a
//   few word operations per level (below);
// - a table of cells, banded to the cells that can still be within the
//   budget, for longer queries and larger budgets, and for budgets of 8 and
//   more that reach the query's length, whose answers hold most of the
//   dictionary (kWholeWordsBudget).
//
// What is pruned, and why no match is lost:
// - A subtree is left when no cell of its row is within the budget b. A
//   descendant's cell is this row's plus edits (never less), or the parent's
//   row plus a transposition, which costs at least as much as the
//   substitution into this row that would then have been within b.
// - A cell with |j - t| > b holds more than b (the lengths differ by more),
//   so the table computes only the band [t - b, t + b].
// - Where every live cell holds exactly b and no transposition is pending,
//   only letters equal to the query byte after a live cell can follow, so the
//   other records of the group are passed over after one letter test, and a
//   path with one live cell is followed as a plain lookup of the query's rest.
// - Where the lowest live level is b - 1 (one edit left), every child whose
//   letter neither matches the query after a live cell nor takes part in a
//   transposition gets the same row: the cells of level b - 1 and the ones
//   after them, at level b. The groups of all such children are searched at
//   once for the query bytes after those cells, eight or four records to a
//   compare where the records read ahead of a group's end lie inside the
//   array (at or below the highest record the query has reached), one by
//   one elsewhere.
// - With a budget of 0 or less only the query word itself can match; that is
//   a plain lookup too.
//
// Words are found at their smallest distance, which is the greatest budget
// left that any sequence of edits of the plain walk reaches them with, so
// after the ranking the answers are those of levensteinReference.
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "search.h"

namespace {

struct Search {
  const unsigned char* query;
  int m;          // query length
  int b;          // effective budget, at least 1
  int budget;     // the query distance as given
  int stride;     // cells per row: m + 1
  int* rows;      // row t at rows + t * stride
  char path[kMaxWordLength + 1];
  std::vector<ResultItem*>* results;
};

// One item for the word path[0..length) that ends at `endOfWord`.
void appendItem(std::vector<ResultItem*>& results, const char* path, int length,
                const Node* endOfWord, int32_t remaining) {
  auto* item = new ResultItem;
  std::memcpy(item->word, path, static_cast<size_t>(length));
  item->word[length] = 0;
  item->remaining = remaining;
  item->freq = frequencyAt(endOfWord);
  results.push_back(item);
}

void emit(Search& s, int length, const Node* endOfWord, int distance) {
  appendItem(*s.results, s.path, length, endOfWord, s.budget - distance);
}

// Visits the group whose records have depth t: row t is that of the path
// s.path[0..t), already computed.
void descend(Search& s, const Node* group, int t) {
  const int b = s.b;
  const int m = s.m;
  const int inf = b + 1;
  const int* row = s.rows + static_cast<size_t>(t) * s.stride;
  int* next = s.rows + static_cast<size_t>(t + 1) * s.stride;
  const int* prior = t > 0 ? s.rows + static_cast<size_t>(t - 1) * s.stride : nullptr;
  const int lo = std::max(0, t + 1 - b);
  const int hi = std::min(m, t + 1 + b);
  const unsigned char prev = t > 0 ? static_cast<unsigned char>(s.path[t - 1]) : 0;
  const unsigned char* q = s.query;

  // This form serves the large budgets, whose answers can hold most of the
  // dictionary; its words are found in byte order (the path itself before
  // the words below it, the children by letter) so that the ranking sorts a
  // list that is already in order, item after item in memory, rather than
  // items scattered over the heap. Letters are distinct within a group.
  uint8_t order[128];
  int letters = 0;
  const Node* r = group;
  for (;; ++r) {
    if (r->letter == 0) {
      // The path itself is a word: its distance is the cell of the whole
      // query, if that lies inside row t's band.
      if (m <= t + b && m >= t - b && row[m] <= b) emit(s, t, r, row[m]);
      break;  // an end-of-word record always ends its group
    }
    int k = letters++;
    for (; k > 0 && group[order[k - 1]].letter > r->letter; --k) order[k] = order[k - 1];
    order[k] = static_cast<uint8_t>(r - group);
    if (r->last) break;
  }
  // No cell of a longer path lies in the band (it is longer than the query
  // by more than b), and the loader refuses paths beyond the buffer.
  if (lo > hi || t + 1 > kMaxWordLength) return;

  for (int i = 0; i < letters; ++i) {
    r = group + order[i];
    const unsigned char c = static_cast<unsigned char>(r->letter);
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
      int v = row[j] + 1;                                // insertion of c
      const int diag = row[j - 1] + (q[j - 1] != c);    // match or substitution
      if (diag < v) v = diag;
      if (left + 1 < v) v = left + 1;                    // deletion of q[j-1]
      // (prev is 0 at depth 0 and equals no query byte, so prior is not read.)
      if (j >= 2 && c == q[j - 2] && prev == q[j - 1] && c != prev && prior[j - 2] + 1 < v)
        v = prior[j - 2] + 1;                            // transposition
      next[j] = v;
      left = v;
      if (v < best) best = v;
    }
    if (hi < m) next[hi + 1] = inf;
    if (best <= b) {
      s.path[t] = static_cast<char>(c);
      descend(s, r + r->value, t + 1);
    }
  }
}

// The bit-parallel form of the same table, for queries of at most 63 bytes
// and budgets up to kMaxBitBudget: level k of a trie level is a mask whose bit
// j is set when the query prefix q[0..j) lies within k edits of the trie path
// (the cells of the row that hold at most k). A child's masks follow from its
// parent's and grandparent's in a few word operations per level, and the
// pruning is the row's: the subtree is left when level b is empty.
constexpr int kMaxBitQuery = 63;
constexpr int kMaxBitBudget = 15;

// A record as the little-endian word it is: value in bits 0-23, letter in
// 24-30, last in 31. One load, where the bit-fields would each reload.
inline uint32_t rawRecord(const Node* r) {
  uint32_t w;
  std::memcpy(&w, r, sizeof w);
  return w;
}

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

struct BitSearch {
  const unsigned char* query;
  int m;
  int b;               // the query distance, 1 to kMaxBitBudget
  uint64_t full;       // bits 0..m
  uint64_t* states;    // b + 1 masks per trie level, level t at states + t * (b + 1)
  const uint64_t* peq;  // 128 masks: bit j + 1 set where q[j] is the letter
#if defined(__SSE2__)
  // q[j] in all four lanes, for j = 0 to m (the terminator); the table has
  // three lanes more, read (and then masked) where four are taken at once.
  const __m128i* queryLanes;
#endif
  char path[kMaxWordLength + 1];
  std::vector<ResultItem*>* results;
  std::vector<Tail>* tails;  // queued suffix lookups, reused across queries
  // The highest record of the array reached so far in this query: every
  // record up to it lies inside the array, so a scan may read ahead up to it.
  const Node* safe;
};

void emitBits(BitSearch& s, int length, const Node* endOfWord, int distance) {
  appendItem(*s.results, s.path, length, endOfWord, s.b - distance);
}

#if defined(__SSE2__)
// Bit i set where the letter of record i of the four in v is one of want[0]
// to want[wanted - 1] (each a letter in all four lanes). From two to four
// wanted letters, want holds four entries, those past the wanted ones equal
// to no letter, and all four are compared: no loop, and no branch on how
// many there are.
inline int letterHits(__m128i v, const __m128i* want, int wanted) {
  const __m128i letter = _mm_and_si128(_mm_srli_epi32(v, 24), _mm_set1_epi32(0x7F));
  __m128i eq = _mm_cmpeq_epi32(letter, want[0]);
  // One wanted letter, the most common case, is decided by the first test.
  if (wanted != 1) {
    if (wanted <= 4) {
      eq = _mm_or_si128(eq, _mm_cmpeq_epi32(letter, want[1]));
      eq = _mm_or_si128(eq, _mm_cmpeq_epi32(letter, want[2]));
      eq = _mm_or_si128(eq, _mm_cmpeq_epi32(letter, want[3]));
    } else {
      for (int k = 1; k < wanted; ++k) eq = _mm_or_si128(eq, _mm_cmpeq_epi32(letter, want[k]));
    }
  }
  return _mm_movemask_ps(_mm_castsi128_ps(eq));
}

// The hits among the eight records from p (bit i for record p + i), none
// past the group's last record; `ends` tells whether that record is among
// the eight. All eight must lie inside the array.
inline int hitsInEight(const Node* p, const __m128i* want, int wanted, bool& ends) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const int lastBits =
      _mm_movemask_ps(_mm_castsi128_ps(v0)) | _mm_movemask_ps(_mm_castsi128_ps(v1)) << 4;
  const int hits = letterHits(v0, want, wanted) | letterHits(v1, want, wanted) << 4;
  ends = lastBits != 0;
  return hits & (lastBits ^ (lastBits - 1));
}

// The same for the four records from p.
inline int hitsInFour(const Node* p, const __m128i* want, int wanted, bool& ends) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const int lastBits = _mm_movemask_ps(_mm_castsi128_ps(v));
  const int hits = letterHits(v, want, wanted);
  ends = lastBits != 0;
  return hits & (lastBits ^ (lastBits - 1));
}
#endif

// The path s.path[0..t) is a word (its end-of-word record r): its distance
// is the lowest level whose mask holds the whole query, if any.
inline void emitAtLowest(BitSearch& s, int t, const Node* r, const uint64_t* cur, int b) {
  const uint64_t mBit = uint64_t{1} << s.m;
  if (cur[b] & mBit) {
    int k = 0;
    while (!(cur[k] & mBit)) ++k;
    emitBits(s, t, r, k);
  }
}

// Runs the lookups that the call at depth t queued (s.tails from `base` on)
// one trie level at a time, so that all the groups that the next level reads
// are requested before any is waited for; then drops them.
void followAllQueued(BitSearch& s, size_t base, int t) {
  const int m = s.m;
  const Node* safe = s.safe;
  Tail* tails = s.tails->data() + base;
  int n = static_cast<int>(s.tails->size() - base);
  while (n > 0) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
      Tail x = tails[i];
      const Node* r = x.group;
      uint32_t w = rawRecord(r);
      const int j = x.j();
      if (j == m) {
        while (!(w >> 31)) w = rawRecord(++r);  // the end-of-word record ends the group
        const int extra = x.extra();
        const int first = x.first();
        const int length = t + extra + (m - first);
        if ((w >> 24 & 0x7F) == 0 && length <= kMaxWordLength) {
          auto* item = new ResultItem;
          std::memcpy(item->word, s.path, static_cast<size_t>(t));
          const uint64_t letters = x.info >> 24;
          std::memcpy(item->word + t, &letters, 2);  // the extra letters, then overwritten
          std::memcpy(item->word + t + extra, s.query + first, static_cast<size_t>(m - first));
          item->word[length] = 0;
          item->remaining = 0;  // a tail has spent the whole budget
          item->freq = frequencyAt(r);
          s.results->push_back(item);
        }
        continue;
      }
      const unsigned c = s.query[j];  // 128 or more: found nowhere
      const Node* found;
#if defined(__SSE2__)
      // Eight records at a time while they lie inside the array. Most groups
      // end within the first eight, so whether the letter is there is the
      // one branch that depends on the records.
      int match = 0;
      bool ends = false;
      for (; safe - r >= 7; r += 8) {
        match = hitsInEight(r, s.queryLanes + j, 1, ends);
        if (match != 0 || ends) break;
      }
      if (match != 0) {
        found = r + __builtin_ctz(match);
      } else if (ends) {
        continue;
      } else
#endif
      {
        w = rawRecord(r);
        while ((w >> 24 & 0x7F) != c && !(w >> 31)) w = rawRecord(++r);
        if ((w >> 24 & 0x7F) != c) continue;
        found = r;
      }
      x.group = found + (rawRecord(found) & 0xFFFFFF);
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
inline void followAll(BitSearch& s, size_t base, int t) {
  if (s.tails->size() != base) followAllQueued(s, base, t);
}

template <int kBudget>
void descendBits(BitSearch& s, const Node* group, int t);

template <int kBudget>
void sweepOneLeft(BitSearch& s, const Node* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq);

// True when level b - 1 is the lowest live level (levels 0 to b - 2 empty):
// the path has one edit left.
inline bool oneEditLeft(const uint64_t* cur, int b) {
  uint64_t lower = 0;
  for (int k = 0; k + 1 < b; ++k) lower |= cur[k];
  return lower == 0;
}

// A group at depth u whose parent path has only level b live (cells `live`)
// and no transposition pending: a child lives exactly when its letter is the
// query byte after one of those cells, and then only level b is live in it.
// A child with one live cell becomes a queued lookup of the call at depth t
// (the letters from t to u stand in `letters`).
template <int kBudget>
void scanNarrow(BitSearch& s, const Node* group, int u, uint64_t live, int t, const char* letters) {
  const int b = kBudget > 0 ? kBudget : s.b;
  const uint64_t top = live << 1;
  // The hits are listed first, without a branch on each record's letter,
  // then followed. (A sound group has at most 127 letters; past that, which
  // only an unchecked array can hold, the list is followed and started anew.)
  const Node* hits[128];
  int count = 0;
  auto follow = [&]() {
    // Children beyond the path buffer, which only an unchecked array can
    // hold, are not followed.
    if (u + 1 > kMaxWordLength) count = 0;
    for (int i = 0; i < count; ++i) {
      const Node* r = hits[i];
      const uint32_t w = rawRecord(r);
      const unsigned c = (w >> 24) & 0x7F;
      const uint64_t hit = top & s.peq[c];
      const Node* children = r + (w & 0xFFFFFF);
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
    count = 0;
  };
  for (const Node* r = group;; ++r) {
    const uint32_t w = rawRecord(r);
    const unsigned c = (w >> 24) & 0x7F;
    if (c == 0) {
      if (live >> s.m & 1) emitBits(s, u, r, b);
      break;
    }
    hits[count] = r;
    count += (top & s.peq[c]) != 0;
    if (count == 128) follow();
    if (w >> 31) break;
  }
  follow();
}

// Visits the child `children` (letter c) of a group at depth t whose rows
// are cur (this level) and prior (the one above): computes the child's row
// into next, then follows it. A child left with only level b live, and
// nothing pending, is a suffix lookup when one cell is live, else scanned
// here rather than in a call of its own.
template <int kBudget>
inline void visitChild(BitSearch& s, const Node* children, unsigned c, int t, const uint64_t* cur,
                       const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  const int b = kBudget > 0 ? kBudget : s.b;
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

// A run of records of a plain group, from `at`, with its hits (bit i for
// record at + i) and the index of the plain child whose group it is.
struct Chunk {
  const Node* at;
  uint32_t hits;
  uint32_t owner;
};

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
// letters, eight or four records at a time, and a hit is a lookup (one cell)
// or, rarely, a deeper visit.
template <int kBudget>
void sweepOneLeft(BitSearch& s, const Node* group, int t, const uint64_t* cur,
                  const uint64_t* prior, uint64_t* next, uint64_t prevEq) {
  const int b = kBudget > 0 ? kBudget : s.b;
  const int levels = b + 1;
  const int m = s.m;
  const uint64_t full = s.full;
  const uint64_t a = cur[b - 1];
  const uint64_t plain = (a | (a << 1)) & full;
  const uint64_t topPlain = plain << 1;
  const bool plainWord = plain >> m & 1;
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
  const Node* r = group;
  for (;; ++r) {
    const uint32_t w = rawRecord(r);
    const unsigned c = (w >> 24) & 0x7F;
    if (c == 0) {
      emitAtLowest(s, t, r, cur, b);
      break;
    }
    const uint64_t eq = s.peq[c];
    const Node* children = r + (w & 0xFFFFFF);
    __builtin_prefetch(children);
    safe = children > safe ? children : safe;
    // (A sound group has at most 127 letters; a longer one, which only an
    // unchecked array can hold, is visited child by child past that.)
    if ((eq & specialOrSwap) | (plains == 128)) {
      visitChild<kBudget>(s, children, c, t, cur, prior, next, prevEq);
    } else {
      starts[plains] = children;
      letters[plains] = static_cast<char>(c);
      ++plains;
    }
    if (w >> 31) break;
  }
  // (The visits above may have seen records further on.)
  safe = s.safe > safe ? s.safe : safe;
  s.safe = safe;
  if (plains == 0) return;
  // The wanted letters: the query bytes after the cells of P, and letter 0
  // (an end-of-word record) when P holds the whole query, which is the
  // query's terminating byte. Where P is one run of cells, as it mostly is,
  // they are the query's own run of bytes in s.queryLanes. (A letter that
  // appears twice is compared twice, at most the larger of 4 and 2b compares
  // in all; a byte of 128 or more matches no record, as a record's letter
  // has seven bits.)
  if (plain == 0) return;  // nothing below a plain child can match
#if defined(__SSE2__)
  __m128i gathered[kMaxBitQuery + 1];
  const int lowest = __builtin_ctzll(plain);
  const uint64_t run = plain >> lowest;
  const __m128i* want = s.queryLanes + lowest;
  int wanted = 0;
  // Up to four are padded to four with lanes that no letter equals (letters
  // have seven bits).
  if ((run & (run + 1)) == 0) {
    wanted = 64 - __builtin_clzll(run);
    if (wanted <= 4) {
      // The four lanes from the run's start (the lane table has room for
      // three past the longest query), those past the run set to all ones,
      // without a loop whose length would have to be predicted.
      const __m128i count = _mm_set1_epi32(wanted);
      for (int k = 0; k < 4; ++k)
        gathered[k] = _mm_or_si128(want[k], _mm_cmpgt_epi32(_mm_set1_epi32(k + 1), count));
      want = gathered;
    }
  } else {
    for (uint64_t x = plain; x != 0; x &= x - 1)
      gathered[wanted++] = s.queryLanes[__builtin_ctzll(x)];
    for (int k = wanted; k < 4; ++k) gathered[k] = _mm_set1_epi32(-1);
    want = gathered;
  }
#endif
  // The rows of a plain child: P at level b, nothing below.
  for (int k = 0; k < b; ++k) next[k] = 0;
  next[b] = plain;
  auto take = [&](const Node* h, char c) {
    const uint32_t w = rawRecord(h);
    const unsigned e = (w >> 24) & 0x7F;
    if (e == 0) {
      s.path[t] = c;
      emitBits(s, t + 1, h, b);
      return;
    }
    const uint64_t hit = topPlain & s.peq[e];
    const Node* children = h + (w & 0xFFFFFF);
    if ((hit & (hit - 1)) == 0) {
      __builtin_prefetch(children);
      const int j = __builtin_ctzll(hit);
      s.tails->push_back(
          Tail{children, Tail::pack(j, j, 2, static_cast<unsigned char>(c) | uint64_t{e} << 8)});
    } else {
      s.path[t] = c;
      s.path[t + 1] = static_cast<char>(e);
      uint64_t* deeper = next + levels;
      for (int k = 0; k < b; ++k) deeper[k] = 0;
      deeper[b] = hit;
      descendBits<kBudget>(s, children, t + 2);
      for (int k = 0; k < b; ++k) next[k] = 0;
      next[b] = plain;
    }
  };
  // The chunks with hits are noted without a branch on the hits, then
  // taken: whether a chunk holds a hit is hard to predict, and the chunks
  // are many.
  constexpr int kNoted = 32;
  Chunk noted[kNoted];
  int count = 0;
  auto takeNoted = [&]() {
    // One loop over all the hits, rather than one per chunk, so that only
    // its end is a branch to predict.
    for (int k = 0; k < count;) {
      const uint32_t hits = noted[k].hits;
      take(noted[k].at + __builtin_ctz(hits), letters[noted[k].owner]);
      noted[k].hits = hits & (hits - 1);
      k += (hits & (hits - 1)) == 0;
    }
    count = 0;
  };
#if defined(__SSE2__)
  // Notes the hits among the records from p of plain group i. A chunk
  // without hits is written but not counted, so that no branch decides it.
  auto note = [&](const Node* p, int hits, int i) {
    noted[count] = Chunk{p, static_cast<uint32_t>(hits), static_cast<uint32_t>(i)};
    count += hits != 0;
    if (count == kNoted) takeNoted();
  };
#endif
  // The rest of plain group i from p, which lies inside the group.
  auto scanFrom = [&](int i, const Node* p) {
    bool ended = false;
#if defined(__SSE2__)
    // Eight records at a time, then four, while all of them lie at or below
    // `safe`, so inside the array; the bits past the group's last record
    // are dropped.
    for (; safe - p >= 7; p += 8) {
      const int hits = hitsInEight(p, want, wanted, ended);
      note(p, hits, i);
      if (ended) break;
    }
    if (!ended && safe - p >= 3) {
      const int hits = hitsInFour(p, want, wanted, ended);
      note(p, hits, i);
      p += 4;
    }
#endif
    for (; !ended; ++p) {
      const uint32_t w = rawRecord(p);
      const unsigned e = (w >> 24) & 0x7F;
      if ((topPlain & s.peq[e]) != 0 || (e == 0 && plainWord)) take(p, letters[i]);
      ended = w >> 31;
    }
  };
#if defined(__SSE2__)
  // First the first eight records of every plain group. Where a group ends
  // is not branched on here, as it is hard to predict, and the groups'
  // addresses are all known, so their reads overlap; most groups end within
  // eight records, and the few that go on are finished after.
  uint8_t longer[128];
  int longers = 0;
  for (int i = 0; i < plains; ++i) {
    const Node* p = starts[i];
    if (safe - p < 7) {  // finished after, from its start
      longer[longers++] = static_cast<uint8_t>(i);
      continue;
    }
    bool ended;
    const int hits = hitsInEight(p, want, wanted, ended);
    note(p, hits, i);
    longer[longers] = static_cast<uint8_t>(i);
    longers += !ended;
  }
  for (int k = 0; k < longers; ++k) {
    const int i = longer[k];
    const Node* p = starts[i];
    scanFrom(i, safe - p >= 7 ? p + 8 : p);
  }
#else
  for (int i = 0; i < plains; ++i) scanFrom(i, starts[i]);
#endif
  takeNoted();
}

// kBudget is the budget when it is known at compile time (the common small
// ones, whose level loops then unroll), else 0 and the budget is s.b.
template <int kBudget>
void descendBits(BitSearch& s, const Node* group, int t) {
  const int b = kBudget > 0 ? kBudget : s.b;
  const uint64_t full = s.full;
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
    return;
  }

  if (cur[b - 1] == 0) {
    // No cell of the parent lies below b, so a child keeps a cell only by
    // matching the query byte after one of the parent's level-b cells, or by
    // completing a transposition; every other letter fails at once. The
    // levels below b can then hold only transpositions.
    const uint64_t top = cur[b] << 1;
    for (const Node* r = group;; ++r) {
      const unsigned c = r->letter;
      if (c == 0) {
        if (cur[b] >> s.m & 1) emitBits(s, t, r, b);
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
        descendBits<kBudget>(s, r + r->value, t + 1);
      }
      if (r->last) break;
    }
    return;
  }

  if (t + 2 <= kMaxWordLength && oneEditLeft(cur, b)) {
    sweepOneLeft<kBudget>(s, group, t, cur, prior, next, prevEq);
    followAll(s, base, t);
    return;
  }

  // The parent has a cell below b, so every child keeps one (insertion):
  // ask for all their groups before the first visit.
  const Node* safe = s.safe;
  for (const Node* r = group; r->letter != 0; ++r) {
    const Node* children = r + r->value;
    __builtin_prefetch(children);
    safe = children > safe ? children : safe;
    if (r->last) break;
  }
  s.safe = safe;
  for (const Node* r = group;; ++r) {
    const unsigned c = r->letter;
    if (c == 0) {
      emitAtLowest(s, t, r, cur, b);
      break;
    }
    if (t + 1 <= kMaxWordLength) visitChild<kBudget>(s, r + r->value, c, t, cur, prior, next, prevEq);
    if (r->last) break;
  }
  followAll(s, base, t);
}

thread_local std::vector<uint64_t> bitStorage;
thread_local std::vector<Tail> tailStorage;

// The letter masks of the query being searched; all zero between queries, so
// that a query sets and then clears only its own letters' masks rather than
// clearing all 128.
thread_local uint64_t peqStorage[128];
#if defined(__SSE2__)
thread_local __m128i laneStorage[kMaxBitQuery + 4];
#endif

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

// Budget 0 or less: only the query word itself, at distance 0.
void lookup(const unsigned char* query, const Node* root, int budget,
            std::vector<ResultItem*>& results) {
  const Node* group = root + root->value;
  for (const unsigned char* p = query;; ++p) {
    const Node* r = group;
    while (r->letter != *p && !r->last) ++r;
    if (r->letter != *p) return;  // also a byte of 128 or more: no letter equals it
    if (*p == 0) {
      appendItem(results, reinterpret_cast<const char*>(query), static_cast<int>(p - query), r,
                 budget);
      return;
    }
    group = r + r->value;
  }
}

thread_local std::vector<int> rowStorage;

// With a budget of at least the query's length, every word of up to
// `budget` letters is within it (the distance of two words is at most the
// longer one's length), and from this budget on that is most of a
// dictionary. Such a search takes the table form, which finds its words in
// byte order, item after item in memory, so that the ranking's sort by word
// reads them in order. On an answer of a million words the sort gains more
// (about 300 ms) than the bit-parallel walk would, which is no faster there.
constexpr int kWholeWordsBudget = 8;

}  // namespace

void collectMatches(const char* query, const Node* root, int budget,
                    std::vector<ResultItem*>& results) {
  if (root->value != 0) {
    const auto* q = reinterpret_cast<const unsigned char*>(query);
    const int m = static_cast<int>(std::strlen(query));
    if (budget <= 0) {
      lookup(q, root, budget, results);
    } else if (m <= kMaxBitQuery && budget <= kMaxBitBudget &&
               (budget < m || budget < kWholeWordsBudget)) {
      BitSearch s;
      s.query = q;
      s.m = m;
      s.b = budget;
      const int levels = budget + 1;
      s.full = m == 63 ? ~uint64_t{0} : (uint64_t{1} << (m + 1)) - 1;
      const LetterMasks masks(q, m);
      s.peq = peqStorage;
#if defined(__SSE2__)
      for (int j = 0; j <= m; ++j) laneStorage[j] = _mm_set1_epi32(q[j]);
      s.queryLanes = laneStorage;
#endif
      // One row per trie level, plus an empty row that stands above the root.
      const size_t cells = static_cast<size_t>(kMaxWordLength + 2) * static_cast<size_t>(levels);
      if (bitStorage.size() < cells) bitStorage.resize(cells);
      s.states = bitStorage.data();
      std::fill_n(s.states + static_cast<size_t>(kMaxWordLength + 1) * levels, levels, 0);
      // Level k of the empty path: the first k query bytes deleted.
      for (int k = 0; k < levels; ++k)
        s.states[k] = k >= m ? s.full : (uint64_t{1} << (k + 1)) - 1;
      s.results = &results;
      s.tails = &tailStorage;
      s.safe = root + root->value;  // the root group's start, a record of the array
      const Node* group = root + root->value;
      switch (budget) {
        case 1: descendBits<1>(s, group, 0); break;
        case 2: descendBits<2>(s, group, 0); break;
        case 3: descendBits<3>(s, group, 0); break;
        case 4: descendBits<4>(s, group, 0); break;
        default: descendBits<0>(s, group, 0); break;
      }
    } else {
      Search s;
      s.query = q;
      s.m = m;
      // No distance exceeds the longer of the two words, so a larger budget
      // finds nothing more; capping it keeps the cell arithmetic small.
      s.b = static_cast<int>(std::min<long long>(budget, static_cast<long long>(m) + kMaxWordLength));
      s.budget = budget;
      s.stride = m + 1;
      const size_t cells = static_cast<size_t>(kMaxWordLength + 2) * static_cast<size_t>(s.stride);
      if (rowStorage.size() < cells) rowStorage.resize(cells);
      s.rows = rowStorage.data();
      s.results = &results;
      const int hi0 = std::min(m, s.b);
      for (int j = 0; j <= hi0; ++j) s.rows[j] = j;
      if (hi0 < m) s.rows[hi0 + 1] = s.b + 1;
      descend(s, root + root->value, 0);
    }
  }
}

void levenstein(const char* query, const Node* root, int budget,
                std::vector<ResultItem*>& results) {
  collectMatches(query, root, budget, results);
  rankResults(results);
}
