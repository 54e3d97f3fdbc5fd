// Ranking compact matches: buckets by distance, then a sort of small keys
// within each bucket, so that the matches themselves are moved only once.
#include <algorithm>
#include <string_view>
#include <vector>

#include "search.h"

namespace nearword::detail {

namespace {

// What the ranking compares, packed so that almost every comparison is two
// integer compares on 16 bytes that lie side by side: frequency (largest
// first) in `inverse`, the first eight bytes of the word (big
// endian, zero-padded) in `prefix`. Words hold no zero byte, so the padding
// orders a word before every longer word it starts. Only words that share
// their first eight bytes and their frequency are compared in the buffer.
// A frequency of 2^31 - 1 or more (the UTF-8 format holds 63 bits) has
// `inverse` 0, and such keys are told apart by the entries' frequencies.
struct RankKey {
  uint32_t index;    // of the entry
  uint32_t inverse;  // kTop - frequency: larger frequencies first
  uint64_t prefix;
};

constexpr int64_t kTop = 0x7FFFFFFF;

uint32_t inverseOf(int64_t freq) { return static_cast<uint32_t>(kTop - std::min(freq, kTop)); }

uint64_t prefixOf(const char* word, uint64_t length) {
  uint64_t prefix = 0;
  for (uint32_t i = 0; i < 8; ++i)
    prefix = prefix << 8 | (i < length ? static_cast<unsigned char>(word[i]) : 0u);
  return prefix;
}

// Below this many keys a bucket is sorted by comparisons alone.
constexpr size_t kRadixLeast = 4096;

// Sorts keys[first, last), already in word order, by frequency alone,
// keeping that order among equal frequencies: two stable counting passes
// over the 16-bit halves of `inverse`, through `scratch`.
void sortByFrequencyKeepingOrder(std::vector<RankKey>& keys, size_t first, size_t last,
                                 std::vector<RankKey>& scratch) {
  const size_t n = last - first;
  scratch.resize(n);
  RankKey* from = keys.data() + first;
  RankKey* to = scratch.data();
  std::vector<size_t> count(65537);
  for (const int shift : {0, 16}) {
    std::fill(count.begin(), count.end(), 0);
    for (size_t i = 0; i < n; ++i) ++count[((from[i].inverse >> shift) & 0xFFFF) + 1];
    for (size_t v = 0; v < 65536; ++v) count[v + 1] += count[v];
    for (size_t i = 0; i < n; ++i) to[count[(from[i].inverse >> shift) & 0xFFFF]++] = from[i];
    std::swap(from, to);
  }
  // After an even number of passes the keys are back where they started.
}

}  // namespace

void rankMatches(std::string_view buffer, std::vector<nearword::MatchEntry>& entries,
                 size_t limit) {
  using Entry = nearword::MatchEntry;
  const char* const words = buffer.data();
  const size_t n = entries.size();
  if (n == 0) return;
  // Buckets by distance first: distances are few and small, so a counting
  // pass orders them and each bucket is sorted by frequency and word alone.
  int32_t lo = entries[0].distance, hi = lo;
  for (const Entry& e : entries) {
    lo = std::min<int32_t>(lo, e.distance);
    hi = std::max<int32_t>(hi, e.distance);
  }
  const auto buckets = static_cast<size_t>(static_cast<int64_t>(hi) - lo) + 1;
  std::vector<RankKey> keys(n);
  if (buckets <= 4096) {
    std::vector<size_t> start(buckets + 1, 0);
    for (const Entry& e : entries) ++start[static_cast<size_t>(e.distance - lo) + 1];
    for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
      const Entry& e = entries[i];
      keys[next[static_cast<size_t>(e.distance - lo)]++] = {i, inverseOf(e.freq),
                                                            prefixOf(words + e.offset, e.length)};
    }
    auto less = [&](const RankKey& a, const RankKey& b) {
      if (a.inverse != b.inverse) return a.inverse < b.inverse;
      const Entry& x = entries[a.index];
      const Entry& y = entries[b.index];
      if (a.inverse == 0 && x.freq != y.freq) return x.freq > y.freq;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const std::string_view wx(words + x.offset, static_cast<size_t>(x.length)),
          wy(words + y.offset, static_cast<size_t>(y.length));
      return wx < wy;
    };
    // A bucket whose words came in their byte order (the banded table
    // finds a whole dictionary so) needs only a stable sort by frequency.
    const auto inWordOrder = [&](size_t first, size_t last) {
      for (size_t i = first + 1; i < last; ++i) {
        const RankKey& a = keys[i - 1];
        const RankKey& b = keys[i];
        if (a.prefix != b.prefix) {
          if (a.prefix > b.prefix) return false;
          continue;
        }
        const Entry& x = entries[a.index];
        const Entry& y = entries[b.index];
        if (std::string_view(words + x.offset, static_cast<size_t>(x.length)) >=
            std::string_view(words + y.offset, static_cast<size_t>(y.length)))
          return false;
      }
      return true;
    };
    std::vector<RankKey> scratch;
    // Only the buckets that hold the first `limit` matches need sorting, and
    // the last of them only as far as the limit reaches.
    for (size_t b = 0; b < buckets && start[b] < limit; ++b) {
      auto first = keys.begin() + static_cast<ptrdiff_t>(start[b]);
      auto last = keys.begin() + static_cast<ptrdiff_t>(start[b + 1]);
      if (start[b + 1] - start[b] >= kRadixLeast && inWordOrder(start[b], start[b + 1])) {
        sortByFrequencyKeepingOrder(keys, start[b], start[b + 1], scratch);
        // The frequencies beyond 31 bits lead, still in word order.
        auto top = first;
        while (top != last && top->inverse == 0) ++top;
        std::stable_sort(first, top, [&](const RankKey& a, const RankKey& c) {
          return entries[a.index].freq > entries[c.index].freq;
        });
      } else if (start[b + 1] > limit) {
        std::partial_sort(first, keys.begin() + static_cast<ptrdiff_t>(limit), last, less);
      } else {
        std::sort(first, last, less);
      }
    }
  } else {
    // Distances spread too widely for buckets (a budget far beyond any
    // word's length never gives that, but the order must hold regardless).
    for (uint32_t i = 0; i < n; ++i)
      keys[i] = {i, inverseOf(entries[i].freq),
                 prefixOf(words + entries[i].offset, entries[i].length)};
    std::sort(keys.begin(), keys.end(), [&](const RankKey& a, const RankKey& b) {
      const Entry& x = entries[a.index];
      const Entry& y = entries[b.index];
      if (x.distance != y.distance) return x.distance < y.distance;
      if (a.inverse != b.inverse) return a.inverse < b.inverse;
      if (a.inverse == 0 && x.freq != y.freq) return x.freq > y.freq;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return std::string_view(words + x.offset, static_cast<size_t>(x.length)) <
             std::string_view(words + y.offset, static_cast<size_t>(y.length));
    });
  }
  const size_t kept = std::min(limit, n);
  std::vector<Entry> ranked(kept);
  // The entries are gathered in ranked order, from all over the list: the
  // one some places ahead is asked for while this one is copied.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < kept; ++i) {
    if (i + kAhead < kept) __builtin_prefetch(&entries[keys[i + kAhead].index]);
    ranked[i] = entries[keys[i].index];
  }
  entries.swap(ranked);
}

}  // namespace nearword::detail
