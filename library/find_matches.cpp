// The ranked answer of a lookup as compact matches: the walk's matches, one
// per word, copied once into the answer's buffer, then ranked by sorting
// small keys rather than the matches themselves.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "matches_access.h"
#include "search.h"

namespace nearword {

namespace {

// What the ranking compares, packed so that almost every comparison is two
// integer compares on 16 bytes that lie side by side: frequency (largest
// first) in the high half of `rank`, the first eight bytes of the word (big
// endian, zero-padded) in `prefix`. Words hold no zero byte, so the padding
// orders a word before every longer word it starts. Only words that share
// their first eight bytes and their frequency are compared in the buffer.
struct RankKey {
  uint32_t index;      // of the entry
  uint32_t inverse;    // 0x7FFFFFFF - frequency: larger frequencies first
  uint64_t prefix;
};

uint64_t prefixOf(const char* word, uint32_t length) {
  uint64_t prefix = 0;
  for (uint32_t i = 0; i < 8; ++i)
    prefix = prefix << 8 | (i < length ? static_cast<unsigned char>(word[i]) : 0u);
  return prefix;
}

}  // namespace

void rankMatches(Matches& matches, size_t limit) {
  std::vector<Matches::Entry>& entries = MatchesAccess::entries(matches);
  const char* const words = MatchesAccess::words(matches).data();
  const size_t n = entries.size();
  if (n == 0) return;
  // Buckets by distance first: distances are few and small, so a counting
  // pass orders them and each bucket is sorted by frequency and word alone.
  int32_t lo = entries[0].distance, hi = lo;
  for (const Matches::Entry& e : entries) {
    lo = std::min(lo, e.distance);
    hi = std::max(hi, e.distance);
  }
  const auto buckets = static_cast<size_t>(static_cast<int64_t>(hi) - lo) + 1;
  std::vector<RankKey> keys(n);
  if (buckets <= 4096) {
    std::vector<size_t> start(buckets + 1, 0);
    for (const Matches::Entry& e : entries) ++start[static_cast<size_t>(e.distance - lo) + 1];
    for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
      const Matches::Entry& e = entries[i];
      keys[next[static_cast<size_t>(e.distance - lo)]++] = {
          i, static_cast<uint32_t>(0x7FFFFFFF - e.freq), prefixOf(words + e.offset, e.length)};
    }
    auto less = [&](const RankKey& a, const RankKey& b) {
      if (a.inverse != b.inverse) return a.inverse < b.inverse;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const Matches::Entry& x = entries[a.index];
      const Matches::Entry& y = entries[b.index];
      const std::string_view wx(words + x.offset, x.length), wy(words + y.offset, y.length);
      return wx < wy;
    };
    // Only the buckets that hold the first `limit` matches need sorting, and
    // the last of them only as far as the limit reaches.
    for (size_t b = 0; b < buckets && start[b] < limit; ++b) {
      auto first = keys.begin() + static_cast<ptrdiff_t>(start[b]);
      auto last = keys.begin() + static_cast<ptrdiff_t>(start[b + 1]);
      if (start[b + 1] > limit) {
        std::partial_sort(first, keys.begin() + static_cast<ptrdiff_t>(limit), last, less);
      } else {
        std::sort(first, last, less);
      }
    }
  } else {
    // Distances spread too widely for buckets (a budget far beyond any
    // word's length never gives that, but the order must hold regardless).
    for (uint32_t i = 0; i < n; ++i)
      keys[i] = {i, static_cast<uint32_t>(0x7FFFFFFF - entries[i].freq),
                 prefixOf(words + entries[i].offset, entries[i].length)};
    std::sort(keys.begin(), keys.end(), [&](const RankKey& a, const RankKey& b) {
      const Matches::Entry& x = entries[a.index];
      const Matches::Entry& y = entries[b.index];
      if (x.distance != y.distance) return x.distance < y.distance;
      if (a.inverse != b.inverse) return a.inverse < b.inverse;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return std::string_view(words + x.offset, x.length) < std::string_view(words + y.offset, y.length);
    });
  }
  const size_t kept = std::min(limit, n);
  std::vector<Matches::Entry> ranked(kept);
  for (size_t i = 0; i < kept; ++i) ranked[i] = entries[keys[i].index];
  entries.swap(ranked);
}

void findRankedMatches(std::string_view word, const Node* root, int budget, size_t limit,
                       Matches& matches) {
  word = word.substr(0, word.find('\0'));
  if (word.size() > static_cast<size_t>(kMaxWordLength))
    throw std::length_error("nearword: a query word has at most 1023 bytes");
  const std::string query(word);
  std::vector<ResultItem*> results;
  collectMatches(query.c_str(), root, budget, results);
  std::string& words = MatchesAccess::words(matches);
  std::vector<Matches::Entry>& entries = MatchesAccess::entries(matches);
  entries.reserve(results.size());
  for (ResultItem* item : results) {
    const size_t length = std::strlen(item->word);
    // Signed 32-bit as in the answer line: wraps rather than overflows.
    const auto distance = static_cast<int32_t>(static_cast<uint32_t>(budget) -
                                               static_cast<uint32_t>(item->remaining));
    entries.push_back({words.size(), static_cast<uint32_t>(length), item->freq, distance});
    words.append(item->word, length);
    delete item;
  }
  rankMatches(matches, limit);
}

}  // namespace nearword
