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
// its distance.
struct MatchEntry {
  uint64_t offset : 48;  // of the word's first byte in the buffer
  uint64_t length : 16;  // a word has at most 1023 bytes
  int64_t freq;
  int32_t distance;
};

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
