// The context model: how often each word follows another, learned from
// text or from a list of word pairs, and the smoothed word-pair language
// model that text correction scores a sentence's choices with. Words are
// keyed by their case-folded NFC bytes, so one model serves any dictionary
// of its language. The file format is documented in docs/format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nearword::detail {

// The two tokens of their own that every sentence starts and ends with.
constexpr uint32_t kSentenceStart = 0;
constexpr uint32_t kSentenceEnd = 1;

constexpr char kContextMagic[4] = {'N', 'W', 'C', 'X'};
constexpr uint32_t kContextVersion = 1;
constexpr size_t kContextHeaderBytes = 32;

// A word's key in a context model: its NFC letters, case folded, as UTF-8.
std::string contextKey(std::string_view word);

// The counts of a model: its words (0 and 1 the sentence tokens, whose
// text is empty; the others ascending by their bytes) with their counts,
// and its pairs, by first word (rows) and then by second word.
struct ContextTables {
  std::string text;                 // the words' bytes, one after another
  std::vector<uint32_t> offsets;    // where each word starts in text; then text's size
  std::vector<uint64_t> counts;     // per word
  std::vector<uint32_t> rowStarts;  // words + 1
  std::vector<uint32_t> seconds;    // per pair
  std::vector<float> pairCounts;    // per pair
  uint64_t tokens = 0;              // word tokens learned from

  size_t words() const { return counts.size(); }
  std::string_view word(size_t i) const {
    return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// Counts words and word pairs as text or a pair list gives them, in memory
// that stays bounded: when the distinct pairs (or words) held reach their
// limit, those seen least are dropped, the floor below which they are
// dropped rising until half the room is free. Counts of pairs seen as
// often as the floor or less are then lost, which costs little: a pair
// seen so seldom in that much text says little about the language.
class ContextCounter {
 public:
  // About 100 MB of pairs and 60 MB of words at most.
  static constexpr size_t kMaxPairs = size_t{1} << 21;
  static constexpr size_t kMaxWords = size_t{1} << 20;

  // A counter with room for `maxPairs` pairs and `maxWords` words.
  explicit ContextCounter(size_t maxPairs = kMaxPairs, size_t maxWords = kMaxWords)
      : maxPairs_(maxPairs), maxWords_(maxWords) {}

  // The id of a word key, added when new.
  uint32_t wordId(const std::string& key);
  void addWord(uint32_t id, uint64_t count);
  void addPair(uint32_t first, uint32_t second, double count);
  // Prunes when the room is full, and then says so: ids given before are
  // void, and a caller that holds one asks for it again.
  bool pruneIfFull();

  // The tables, words sorted, pairs by first then second word.
  ContextTables finish() const;

 private:
  void dropWordsUpTo(double floor);

  std::unordered_map<std::string, uint32_t> ids_;
  size_t maxPairs_, maxWords_;
  std::vector<std::string> words_ = {"", ""};  // the sentence tokens first
  std::vector<uint64_t> counts_ = {0, 0};
  std::unordered_map<uint64_t, double> pairs_;
  uint64_t tokens_ = 0;
};

// The file's CRC-32C: of its bytes but those of the checksum itself (20 to
// 23), the header's first 20 bytes and then the rest.
uint32_t checksumOf(std::string_view file);

// The file's bytes of `tables`, and the tables of a file's bytes: false
// with `error` saying what is wrong ("checksum ..." , "pair 3: ...").
std::string contextFileBytes(const ContextTables& tables);
bool readContextFile(std::string_view bytes, ContextTables& tables, std::string& error);

// The language model of a set of tables: log P(second | first) in nats,
// by interpolated absolute discounting of the pair counts, whose lower
// order is each word's count of distinct words before it mixed with
// `fallback`, the log probability of the word under the dictionary's own
// frequencies (what a word the model lacks is given).
class PairModel {
 public:
  explicit PairModel(ContextTables tables);

  // The id of a word's key, or none: a binary search of the words, which
  // ascend by their bytes.
  std::optional<uint32_t> idOf(std::string_view key) const;
  // The lower order's probability of a word of the model or none (a word
  // it lacks), given its log probability under the dictionary.
  double lowerOrder(std::optional<uint32_t> word, double fallback) const;
  // log P(second | first) for ids of the model or none, given the second
  // word's lowerOrder.
  double logProbability(std::optional<uint32_t> first, std::optional<uint32_t> second,
                        double lower) const;

  const ContextTables& tables() const { return t_; }
  size_t pairs() const { return t_.seconds.size(); }

 private:
  ContextTables t_;
  std::vector<double> rowTotals_;  // per first word: its pairs' counts
  std::vector<uint32_t> before_;   // per word: distinct words seen before it
  double distinctPairs_ = 0;
  double discount_ = 0.75;
};

}  // namespace nearword::detail
