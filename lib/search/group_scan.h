// The first format's group scans for the bit-parallel rows (formats.h has
// the UTF-8 format's): a sibling group searched for one letter (a suffix
// lookup), and the groups of many children searched at once for a small set
// of letters. Two forms that find the same records: the SSE2 form compares
// four records to an instruction, eight to a step, and takes most of its
// hits in batches; the portable form reads one record at a time and takes
// each hit as it reads it. A build without SSE2, or with
// -DNEARWORD_PORTABLE_SCANS=ON, compiles the portable form alone. This is
// the only file of the search with SIMD intrinsics.
#pragma once

#if defined(__SSE2__) && !defined(NEARWORD_PORTABLE_SCANS)
#define NEARWORD_SSE2_SCANS 1
#include <emmintrin.h>
#else
#define NEARWORD_SSE2_SCANS 0
#endif

#include <cstdint>

#include "dictionary.h"

namespace nearword::detail {

// The longest query the scans serve: the bit-parallel rows' limit.
constexpr int kMaxScanQuery = 63;

// The query's bytes as the scans compare them: in the SSE2 form q[j] in all
// four lanes, for j = 0 to m - 1, then the letter 0 of an end-of-word record
// at j = m, and three lanes more, read (and then masked) where four are taken
// at once. The portable form needs none.
struct ScanLanes {
#if NEARWORD_SSE2_SCANS
  __m128i lane[kMaxScanQuery + 4];
#endif
  void set([[maybe_unused]] const unsigned char* query, [[maybe_unused]] int m) {
#if NEARWORD_SSE2_SCANS
    for (int j = 0; j <= m; ++j) lane[j] = _mm_set1_epi32(j < m ? query[j] : 0);
#endif
  }
};

// The record of letter c in the group from r, or nullptr, one record at a
// time. A c of 128 or more is found nowhere (letters have seven bits).
inline const Node* findLetterOneByOne(const Node* r, unsigned c) {
  uint32_t w = recordWord(r);
  while (letterOf(w) != c && !isLast(w)) w = recordWord(++r);
  return letterOf(w) == c ? r : nullptr;
}

#if NEARWORD_SSE2_SCANS
// _mm_movemask_ps gathers each lane's top bit: the last flag.
static_assert(kLastShift == 31, "the scans read the last flag as each lane's sign bit");

// Bit i set where the letter of record i of the four in v is one of want[0]
// to want[wanted - 1] (each a letter in all four lanes). From two to four
// wanted letters, want holds four entries, those past the wanted ones equal
// to no letter, and all four are compared: no loop, and no branch on how
// many there are.
// With kCaseless, a record's capital A-Z is compared as its small letter.
template <bool kCaseless = false>
[[gnu::always_inline]] inline int letterHits(__m128i v, const __m128i* want, int wanted) {
  __m128i letter =
      _mm_and_si128(_mm_srli_epi32(v, kLetterShift), _mm_set1_epi32(static_cast<int>(kLetterMask)));
  if constexpr (kCaseless) {
    const __m128i capital = _mm_and_si128(_mm_cmpgt_epi32(letter, _mm_set1_epi32('A' - 1)),
                                          _mm_cmplt_epi32(letter, _mm_set1_epi32('Z' + 1)));
    letter = _mm_add_epi32(letter, _mm_and_si128(capital, _mm_set1_epi32('a' - 'A')));
  }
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
template <bool kCaseless = false>
[[gnu::always_inline]] inline int hitsInEight(const Node* p, const __m128i* want, int wanted,
                                              bool& ends) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const int lastBits = _mm_movemask_ps(_mm_castsi128_ps(v0)) | _mm_movemask_ps(_mm_castsi128_ps(v1))
                                                                   << 4;
  const int hits = letterHits<kCaseless>(v0, want, wanted) | letterHits<kCaseless>(v1, want, wanted)
                                                                 << 4;
  ends = lastBits != 0;
  return hits & (lastBits ^ (lastBits - 1));
}

// The same for the four records from p.
template <bool kCaseless = false>
[[gnu::always_inline]] inline int hitsInFour(const Node* p, const __m128i* want, int wanted,
                                             bool& ends) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const int lastBits = _mm_movemask_ps(_mm_castsi128_ps(v));
  const int hits = letterHits<kCaseless>(v, want, wanted);
  ends = lastBits != 0;
  return hits & (lastBits ^ (lastBits - 1));
}
#endif

// The record of letter query[j] (= c) in the group from r, or nullptr.
// Records up to `safe` lie inside the array, so the SSE2 form reads eight
// at a time while they do: most groups end within the first eight, so
// whether the letter is there is the one branch that depends on the records.
[[gnu::always_inline]] inline const Node* findLetter(const Node* r, unsigned c,
                                                     [[maybe_unused]] const ScanLanes& lanes,
                                                     [[maybe_unused]] int j,
                                                     [[maybe_unused]] const Node* safe) {
#if NEARWORD_SSE2_SCANS
  int match = 0;
  bool ends = false;
  for (; safe - r >= 7; r += 8) {
    match = hitsInEight(r, lanes.lane + j, 1, ends);
    if (match != 0 || ends) break;
  }
  if (match != 0) return r + __builtin_ctz(match);
  if (ends) return nullptr;
#endif
  return findLetterOneByOne(r, c);
}

// A record's letter with a capital A-Z as its small letter.
constexpr unsigned caselessLetter(unsigned c) { return c - 'A' < 26u ? c + ('a' - 'A') : c; }

// The records of the group from r whose letter is c (a small letter, or no
// letter of the alphabet) or its capital, in group order: at most two, as
// letters are distinct in a group. Returns how many, with them in
// found[0..). As findLetter otherwise.
[[gnu::always_inline]] inline int findClass(const Node* r, unsigned c,
                                            [[maybe_unused]] const ScanLanes& lanes,
                                            [[maybe_unused]] int j,
                                            [[maybe_unused]] const Node* safe,
                                            const Node* found[2]) {
  int n = 0;
#if NEARWORD_SSE2_SCANS
  for (; safe - r >= 7; r += 8) {
    bool ends = false;
    for (int match = hitsInEight<true>(r, lanes.lane + j, 1, ends); match != 0; match &= match - 1)
      found[n++] = r + __builtin_ctz(match);
    if (ends) return n;
  }
#endif
  for (;; ++r) {
    const uint32_t w = recordWord(r);
    if (caselessLetter(letterOf(w)) == c) found[n++] = r;
    if (isLast(w)) return n;
  }
}

// The letters that the groups of the plain children of a sweep are searched
// for: the query bytes after the cells of P (`plain`), and letter 0 (an
// end-of-word record) when P holds the whole query, which is the query's
// terminating byte. Made in place, as `want` may point into `gathered`.
struct PlainLetters {
  [[gnu::always_inline]] PlainLetters(uint64_t plain, int m, const uint64_t* letterMasks,
                                      [[maybe_unused]] const ScanLanes& lanes)
      : top(plain << 1), word((plain >> m & 1) != 0), peq(letterMasks) {
#if NEARWORD_SSE2_SCANS
    // Where P is one run of cells, as it mostly is, the letters are the
    // query's own run of bytes in the lanes. (A letter that appears twice is
    // compared twice, at most the larger of 4 and 2b compares in all; a byte
    // of 128 or more matches no record, as a record's letter has seven bits.)
    const int lowest = __builtin_ctzll(plain);
    const uint64_t run = plain >> lowest;
    want = lanes.lane + lowest;
    wanted = 0;
    // Up to four are padded to four with lanes that no letter equals.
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
        gathered[wanted++] = lanes.lane[__builtin_ctzll(x)];
      for (int k = wanted; k < 4; ++k) gathered[k] = _mm_set1_epi32(-1);
      want = gathered;
    }
#endif
  }
  PlainLetters(const PlainLetters&) = delete;
  PlainLetters& operator=(const PlainLetters&) = delete;

  // Whether a record of letter e is one of them.
  bool has(unsigned e) const { return (top & peq[e]) != 0 || (e == 0 && word); }

  uint64_t top;  // P << 1: the cells that a matching letter reaches
  bool word;     // P holds the whole query: an end-of-word record is one of them
  const uint64_t* peq;
#if NEARWORD_SSE2_SCANS
  const __m128i* want;
  int wanted;
  __m128i gathered[kMaxScanQuery + 1];
#endif
};

// Calls take(record, i) for every record of plain group i (from starts[i])
// whose letter is one of `wanted`, for i from 0 to plains - 1. Records up to
// `safe` lie inside the array. The SSE2 form first reads the first eight
// records of every group: where a group ends is not branched on there, as it
// is hard to predict, and the groups' addresses are all known, so their reads
// overlap; most groups end within eight records, and the few that go on are
// finished after, eight, then four records at a time while they lie at or
// below `safe`, then one at a time.
// With kCaseless, a record's capital A-Z counts as its small letter, for a
// query folded to small letters whose masks hold the capitals too.
template <bool kCaseless = false, class Take>
[[gnu::always_inline]] inline void scanPlainGroups(const Node* const* starts, int plains,
                                                   [[maybe_unused]] const Node* safe,
                                                   const PlainLetters& wanted, Take take) {
  // The rest of group i from p, one record at a time.
  auto finish = [&](int i, const Node* p) {
    for (bool ended = false; !ended; ++p) {
      const uint32_t w = recordWord(p);
      if (wanted.has(letterOf(w))) take(p, i);
      ended = isLast(w);
    }
  };
#if NEARWORD_SSE2_SCANS
  // The chunks of records with hits (bit i for at + i), noted without a
  // branch on the hits and taken in a batch: whether a chunk holds a hit is
  // hard to predict, and the chunks are many. A chunk without hits is
  // written but not counted.
  struct Chunk {
    const Node* at;
    uint32_t hits;
    uint32_t owner;
  };
  constexpr int kNoted = 32;
  Chunk noted[kNoted];
  int count = 0;
  // One loop over all the hits, rather than one per chunk, so that only its
  // end is a branch to predict.
  auto takeNoted = [&]() {
    for (int k = 0; k < count;) {
      const uint32_t hits = noted[k].hits;
      take(noted[k].at + __builtin_ctz(hits), static_cast<int>(noted[k].owner));
      noted[k].hits = hits & (hits - 1);
      k += (hits & (hits - 1)) == 0;
    }
    count = 0;
  };
  auto note = [&](const Node* p, int hits, int i) {
    noted[count] = Chunk{p, static_cast<uint32_t>(hits), static_cast<uint32_t>(i)};
    count += hits != 0;
    if (count == kNoted) takeNoted();
  };
  uint8_t longer[128];
  int longers = 0;
  for (int i = 0; i < plains; ++i) {
    const Node* p = starts[i];
    if (safe - p < 7) {  // finished after, from its start
      longer[longers++] = static_cast<uint8_t>(i);
      continue;
    }
    bool ended;
    note(p, hitsInEight<kCaseless>(p, wanted.want, wanted.wanted, ended), i);
    longer[longers] = static_cast<uint8_t>(i);
    longers += !ended;
  }
  for (int k = 0; k < longers; ++k) {
    const int i = longer[k];
    const Node* p = starts[i];
    if (safe - p >= 7) p += 8;
    bool ended = false;
    for (; safe - p >= 7; p += 8) {
      note(p, hitsInEight<kCaseless>(p, wanted.want, wanted.wanted, ended), i);
      if (ended) break;
    }
    if (!ended && safe - p >= 3) {
      note(p, hitsInFour<kCaseless>(p, wanted.want, wanted.wanted, ended), i);
      p += 4;
    }
    if (!ended) finish(i, p);
  }
  takeNoted();
#else
  for (int i = 0; i < plains; ++i) finish(i, starts[i]);
#endif
}

}  // namespace nearword::detail
