// Compact matches: the engines write each word they find straight into the
// answer (its bytes once into one buffer, a small record beside), and the
// ranking orders those records by small keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nearword {

// One match: where its word lies in the answer's buffer, its frequency and
// its distance, in 16 bytes: the answers of a whole dictionary hold one per
// word, and the ranking moves them.
struct MatchEntry {
  MatchEntry() = default;
  MatchEntry(uint64_t at, uint64_t bytes, int64_t frequency, int32_t d)
      : offset(at), length(bytes), distance(static_cast<uint64_t>(d)), freq(frequency) {}

  uint64_t offset : 40;    // of the word's first byte in the buffer
  uint64_t length : 10;    // a word has at most 1023 bytes
  uint64_t distance : 14;  // at most the longer word's letters, so at most 1023
  int64_t freq;
};
static_assert(sizeof(MatchEntry) == 16);

// The storage of an answer (nearword::Matches holds one): each word's bytes
// once in one buffer, and an entry per match.
struct MatchStore {
  std::string words;
  std::vector<MatchEntry> entries;
};

}  // namespace nearword

namespace nearword::detail {

// Where the matches of one query go.
struct MatchSink {
  std::string& words;
  std::vector<nearword::MatchEntry>& entries;

  explicit MatchSink(nearword::MatchStore& store) : words(store.words), entries(store.entries) {}
  MatchSink(std::string& w, std::vector<nearword::MatchEntry>& e) : words(w), entries(e) {}

  void add(const char* word, size_t length, int64_t freq, int32_t distance) {
    entries.push_back({words.size(), length, freq, distance});
    words.append(word, length);
  }
};

}  // namespace nearword::detail
