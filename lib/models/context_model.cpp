// Counting word pairs, the context file, and the pair model.
#include "context_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>

#include "crc.h"
#include "error_model.h"
#include "utf8_text.h"

namespace nearword::detail {

std::string contextKey(std::string_view word) {
  std::string key;
  // The longest UTF-8 sequence is four bytes. The count encodeUtf8 returns bounds each append, so
  // the buffer needs no terminator.
  char bytes[4];
  for (const char32_t c : modelLetters(word))
    key.append(bytes, static_cast<size_t>(encodeUtf8(c, bytes)));
  return key;
}

// --- Counting ------------------------------------------------------------------

namespace {

// The first word fills the high 32 bits, so sorting keys as plain numbers orders pairs by first
// word and then by second: (2, 5) becomes 0x0000000200000005. Widening before the shift keeps
// those high bits.
uint64_t pairKey(uint32_t first, uint32_t second) { return uint64_t{first} << 32 | second; }

}  // namespace

// A new key takes the next index of words_, which starts at 2 because the sentence tokens hold 0
// and 1. Those two are not in ids_, so looking up a key does not lead to them. words_ and counts_
// grow together to stay parallel.
uint32_t ContextCounter::wordId(const std::string& key) {
  const auto [it, added] = ids_.try_emplace(key, static_cast<uint32_t>(words_.size()));
  if (added) {
    words_.push_back(key);
    counts_.push_back(0);
  }
  return it->second;
}

void ContextCounter::addWord(uint32_t id, uint64_t count) {
  counts_[id] += count;
  // Sentence tokens get a count of their own but are left out of the token total.
  if (id >= 2) tokens_ += count;
}

void ContextCounter::addPair(uint32_t first, uint32_t second, double count) {
  pairs_[pairKey(first, second)] += count;
}

bool ContextCounter::pruneIfFull() {
  if (pairs_.size() < maxPairs_ && words_.size() < maxWords_) return false;
  double floor = 1;
  // The floor runs 1, 2, 4 and so on until both tables are at most half full. Pairs go first in
  // each round, because a word still in a pair is kept by dropWordsUpTo; thinning the pairs is
  // what lets more words go. tokens_ is not reduced, so it still counts words dropped here.
  while (pairs_.size() > maxPairs_ / 2 || words_.size() > maxWords_ / 2) {
    std::erase_if(pairs_, [&](const auto& p) { return p.second <= floor; });
    if (words_.size() > maxWords_ / 2) dropWordsUpTo(floor);
    floor *= 2;
  }
  return true;
}

// Words seen `floor` times or less and in no pair left are dropped; the
// others keep their order and take new ids.
void ContextCounter::dropWordsUpTo(double floor) {
  std::vector<char> paired(words_.size(), 0);
  for (const auto& [key, count] : pairs_) {
    paired[key >> 32] = 1;
    paired[key & 0xFFFFFFFFu] = 1;
  }
  // Maps old ids to new ones; UINT32_MAX marks a dropped word. No pair left can reach that mark,
  // since both of its words were flagged in `paired` and so kept.
  std::vector<uint32_t> newId(words_.size(), UINT32_MAX);
  std::vector<std::string> words;
  std::vector<uint64_t> counts;
  for (size_t i = 0; i < words_.size(); ++i) {
    // The sentence tokens stay whatever their counts, which keeps them at ids 0 and 1.
    if (i >= 2 && !paired[i] && static_cast<double>(counts_[i]) <= floor) continue;
    newId[i] = static_cast<uint32_t>(words.size());
    words.push_back(std::move(words_[i]));
    counts.push_back(counts_[i]);
  }
  std::unordered_map<uint64_t, double> pairs;
  pairs.reserve(pairs_.size());
  for (const auto& [key, count] : pairs_)
    pairs.emplace(pairKey(newId[key >> 32], newId[key & 0xFFFFFFFFu]), count);
  ids_.clear();
  // Starts at 2 so that the empty texts of the sentence tokens do not enter the map. This must use
  // the new `words`, as the strings in words_ have been moved from.
  for (size_t i = 2; i < words.size(); ++i) ids_.emplace(words[i], static_cast<uint32_t>(i));
  words_ = std::move(words);
  counts_ = std::move(counts);
  pairs_ = std::move(pairs);
}

ContextTables ContextCounter::finish() const {
  ContextTables t;
  t.tokens = tokens_;
  // The words after the sentence tokens in the order of their bytes.
  std::vector<uint32_t> order(words_.size() > 2 ? words_.size() - 2 : 0);
  std::iota(order.begin(), order.end(), 2u);
  // std::string compares bytes as unsigned values, the same order that PairModel::idOf searches by
  // and readContextFile insists on.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return words_[a] < words_[b]; });
  std::vector<uint32_t> newId(words_.size(), 0);
  newId[0] = kSentenceStart, newId[1] = kSentenceEnd;
  t.offsets = {0, 0, 0};  // the sentence tokens have no text
  t.counts = {counts_[0], counts_[1]};
  for (const uint32_t old : order) {
    newId[old] = static_cast<uint32_t>(t.counts.size());
    t.text += words_[old];
    t.offsets.push_back(static_cast<uint32_t>(t.text.size()));
    t.counts.push_back(counts_[old]);
  }
  std::vector<std::pair<uint64_t, double>> pairs;
  pairs.reserve(pairs_.size());
  for (const auto& [key, count] : pairs_)
    pairs.emplace_back(pairKey(newId[key >> 32], newId[key & 0xFFFFFFFFu]), count);
  // Renumbering changed the keys, so the pairs are sorted only now, under their final ids.
  std::sort(pairs.begin(), pairs.end());
  t.rowStarts.assign(t.words() + 1, 0);
  for (const auto& [key, count] : pairs) {
    // Counts each row's pairs one slot late, so that the running sum below turns the counts into
    // row starts. With 4 words and pairs (0,2), (2,1), (2,3) the slots are 0 1 0 2 0 and sum to 0
    // 1 1 3 3: row 2 is pairs 1 to 2, and rows 1 and 3 are empty.
    ++t.rowStarts[(key >> 32) + 1];
    t.seconds.push_back(static_cast<uint32_t>(key & 0xFFFFFFFFu));
    t.pairCounts.push_back(static_cast<float>(count));
  }
  std::partial_sum(t.rowStarts.begin(), t.rowStarts.end(), t.rowStarts.begin());
  return t;
}

// --- The file --------------------------------------------------------------------

namespace {

// Lowest byte first whatever the machine's own byte order: 0x01020304 is written as 04 03 02 01.
// get32 reads it back the same way.
void put32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}
uint32_t get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
  return v;
}
uint64_t get64(std::string_view b, size_t at) {
  return get32(b, at) | uint64_t{get32(b, at + 4)} << 32;
}

// The bytes of the sections after the header, for `words` words, `pairs`
// pairs and `text` bytes of words.
uint64_t bodyBytes(uint64_t words, uint64_t pairs, uint64_t text) {
  // The terms follow the order in which contextFileBytes writes its sections, and the text is
  // rounded up to a multiple of 4. For 3 words, 1 pair and 5 bytes of text: 24 + 16 + 16 + 8 + 8 =
  // 72. The 64-bit arithmetic cannot overflow on counts that come from 32-bit fields.
  return 8 * words + 4 * (words + 1) + 4 * (words + 1) + 8 * pairs + (text + 3) / 4 * 4;
}

}  // namespace

// Needs at least 24 bytes, or the second length would wrap round. The first part's result seeds
// the second, so the two calls act as one checksum over the joined bytes.
uint32_t checksumOf(std::string_view file) {
  const uint32_t head = crc32c(0, file.data(), 20);
  return crc32c(head, file.data() + 24, file.size() - 24);
}

// The section order and widths here, readContextFile's reads and bodyBytes are one layout: a
// change to one needs the same change in the others.
std::string contextFileBytes(const ContextTables& t) {
  std::string body;
  const size_t v = t.words(), p = t.seconds.size();
  const auto text = static_cast<uint32_t>(t.text.size());
  for (const uint64_t c : t.counts) put64(body, c);
  for (const uint32_t offset : t.offsets) put32(body, offset);
  for (const uint32_t r : t.rowStarts) put32(body, r);
  for (const uint32_t s : t.seconds) put32(body, s);
  for (const float c : t.pairCounts) {
    uint32_t bits = 0;
    std::memcpy(&bits, &c, 4);
    put32(body, bits);
  }
  body += t.text;
  body.resize((body.size() + 3) / 4 * 4, '\0');
  std::string out(kContextMagic, 4);
  put32(out, kContextVersion);
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(p));
  put32(out, text);
  // Holds the checksum's place at bytes 20 to 23. The sum skips these bytes, so it can be taken
  // over the finished file and then patched in.
  put32(out, 0);
  put64(out, t.tokens);
  out += body;
  const uint32_t sum = checksumOf(out);
  for (int k = 0; k < 4; ++k)
    out[20 + static_cast<size_t>(k)] = static_cast<char>(sum >> (8 * k) & 0xFF);
  return out;
}

namespace {

// The header's fields, then that the size and the checksum agree with them.
bool readContextHeader(std::string_view b, uint32_t& v, uint32_t& p, uint32_t& text,
                       std::string& error) {
  // Comes first because get32 and checksumOf do not check their bounds.
  if (b.size() < kContextHeaderBytes) {
    error = "file is " + std::to_string(b.size()) + " bytes, too short for the 32-byte header";
    return false;
  }
  if (std::memcmp(b.data(), kContextMagic, 4) != 0) {
    error = "the file does not start with \"NWCX\"";
    return false;
  }
  if (const uint32_t version = get32(b, 4); version != kContextVersion) {
    error = "version " + std::to_string(version) + ", but this reader knows version 1";
    return false;
  }
  v = get32(b, 8), p = get32(b, 12), text = get32(b, 16);
  if (v < 2) {
    error = "word count " + std::to_string(v) + " is below 2 (the sentence tokens)";
    return false;
  }
  // The exact size is settled before the caller sizes any table, so large counts in a short file
  // are refused without allocating for them.
  const uint64_t expected = kContextHeaderBytes + bodyBytes(v, p, text);
  if (b.size() != expected) {
    error = "file is " + std::to_string(b.size()) + " bytes, but its counts need " +
            std::to_string(expected);
    return false;
  }
  const uint32_t stored = get32(b, 20);
  const uint32_t sum = checksumOf(b);
  if (stored != sum) {
    char text8[64];
    std::snprintf(text8, sizeof text8, "checksum %08X does not match the bytes' %08X", stored, sum);
    error = text8;
    return false;
  }
  return true;
}

}  // namespace

bool readContextFile(std::string_view b, ContextTables& t, std::string& error) {
  uint32_t v = 0, p = 0, text = 0;
  if (!readContextHeader(b, v, p, text, error)) return false;
  // A refused header leaves `t` as it was, but a refusal further down leaves it partly filled; use
  // it only when the result is true.
  t = ContextTables{};
  t.tokens = get64(b, 24);
  size_t at = kContextHeaderBytes;
  t.counts.resize(v);
  for (uint32_t i = 0; i < v; ++i, at += 8) t.counts[i] = get64(b, at);
  std::vector<uint32_t>& offsets = t.offsets;
  offsets.resize(size_t{v} + 1);
  for (uint32_t i = 0; i <= v; ++i, at += 4) offsets[i] = get32(b, at);
  t.rowStarts.resize(size_t{v} + 1);
  for (uint32_t i = 0; i <= v; ++i, at += 4) t.rowStarts[i] = get32(b, at);
  t.seconds.resize(p);
  for (uint32_t i = 0; i < p; ++i, at += 4) t.seconds[i] = get32(b, at);
  t.pairCounts.resize(p);
  for (uint32_t i = 0; i < p; ++i, at += 4) {
    const uint32_t bits = get32(b, at);
    std::memcpy(&t.pairCounts[i], &bits, 4);
  }
  const std::string_view words = b.substr(at, text);
  auto refuse = [&](const std::string& what, uint32_t i, const std::string& why) {
    error = what + ' ' + std::to_string(i) + ": " + why;
    return false;
  };
  // Words: offsets ascending within the text, the sentence tokens empty,
  // the others non-empty UTF-8 without a zero byte, strictly ascending.
  if (offsets[0] != 0 || offsets[v] != text)
    return refuse("word", 0, "the word offsets do not span the word text");
  t.text.assign(words);
  for (uint32_t i = 0; i < v; ++i) {
    if (offsets[i + 1] < offsets[i] || offsets[i + 1] > text)
      return refuse("word", i + 1, "its offset is below the one before, or past the text");
    const std::string_view w = words.substr(offsets[i], offsets[i + 1] - offsets[i]);
    if (i < 2 && !w.empty()) return refuse("word", i, "a sentence token with letters");
    if (i >= 2 && w.empty()) return refuse("word", i, "an empty word");
    if (w.find('\0') != std::string_view::npos || !isValidUtf8(w))
      return refuse("word", i, "not valid UTF-8 without zero bytes");
    // Word 2 has only the empty sentence tokens before it, so comparing starts at 3. Strict order
    // also rules out duplicates, which idOf's binary search relies on.
    if (i > 2 && !(t.word(i - 1) < w))
      return refuse("word", i, "not after the word before in byte order");
  }
  // Pairs: rows from 0 to the pair count, seconds ascending in a row and
  // naming a word, counts positive and finite.
  if (t.rowStarts[0] != 0 || t.rowStarts[v] != p)
    return refuse("pair", 0, "the rows do not span the pairs");
  for (uint32_t i = 0; i < v; ++i) {
    if (t.rowStarts[i + 1] < t.rowStarts[i])
      return refuse("word", i, "its row of pairs starts after it ends");
    for (uint32_t k = t.rowStarts[i]; k < t.rowStarts[i + 1]; ++k) {
      if (t.seconds[k] >= v) return refuse("pair", k, "its second word is no word");
      // logProbability searches a row by halving, so its seconds must ascend; equal neighbours
      // would be the same pair twice.
      if (k > t.rowStarts[i] && t.seconds[k] <= t.seconds[k - 1])
        return refuse("pair", k, "its second word is not after the one before");
      // Written as a negated comparison so that NaN, which fails every ordering test, is refused
      // too.
      if (!(t.pairCounts[k] > 0) || !std::isfinite(t.pairCounts[k]))
        return refuse("pair", k, "its count is not a positive number");
    }
  }
  return true;
}

// --- The pair model ----------------------------------------------------------------

namespace {

// How much of the lower order a word's probability takes from the
// dictionary's frequencies, the rest from the model's counts.
constexpr double kDictionaryShare = 0.2;
// The least weight of the lower order after any word, so that a pair the
// model never saw stays possible after a word seen very often (a list of
// pairs keeps only the commonest).
constexpr double kMinBackoff = 0.05;

}  // namespace

PairModel::PairModel(ContextTables tables) : t_(std::move(tables)) {
  const size_t v = t_.words();
  rowTotals_.assign(v, 0);
  before_.assign(v, 0);
  double once = 0, twice = 0;
  for (size_t i = 0; i < v; ++i)
    for (uint32_t k = t_.rowStarts[i]; k < t_.rowStarts[i + 1]; ++k) {
      const double c = t_.pairCounts[k];
      rowTotals_[i] += c;
      // A pair stands once in the tables, so adding one per pair counts distinct preceding words,
      // not occurrences.
      ++before_[t_.seconds[k]];
      once += c == 1;
      twice += c == 2;
    }
  distinctPairs_ = static_cast<double>(t_.seconds.size());
  // The discount is estimated from the pairs seen once and twice: 6 and 2 of them give 6 / (6 + 4)
  // = 0.6. The clamp keeps it off 0 and 1, which only twos or only ones would give. With neither,
  // the default of 0.75 stays.
  if (once + twice > 0) discount_ = std::clamp(once / (once + 2 * twice), 0.05, 0.95);
}

std::optional<uint32_t> PairModel::idOf(std::string_view key) const {
  // Keeps an empty key from being looked up; the search itself starts at 2, so a sentence token is
  // never returned.
  if (key.empty()) return std::nullopt;
  size_t low = 2, high = t_.words();  // the words from `low` on, before `high`
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (t_.word(mid) < key)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == t_.words() || t_.word(low) != key) return std::nullopt;
  return static_cast<uint32_t>(low);
}

double PairModel::lowerOrder(std::optional<uint32_t> word, double fallback) const {
  const double dictionary = std::exp(fallback);
  // A word the model lacks gets only the dictionary's share. The same branch keeps a model without
  // pairs from dividing by zero.
  if (!word || distinctPairs_ == 0) return kDictionaryShare * dictionary;
  // A word seen after 3 different words among 30 distinct pairs has 0.1 here; with a dictionary
  // probability of 0.01 the result is 0.8 * 0.1 + 0.2 * 0.01 = 0.082.
  const double continuation = before_[*word] / distinctPairs_;
  return (1 - kDictionaryShare) * continuation + kDictionaryShare * dictionary;
}

double PairModel::logProbability(std::optional<uint32_t> first, std::optional<uint32_t> second,
                                 double lower) const {
  // Without pairs for the first word there is nothing to discount and no total to divide by, so
  // the lower order stands alone.
  if (!first || rowTotals_[*first] == 0) return std::log(lower);
  const double total = rowTotals_[*first];
  const uint32_t begin = t_.rowStarts[*first], end = t_.rowStarts[*first + 1];
  double count = 0;
  if (second) {
    const auto* at = std::lower_bound(t_.seconds.data() + begin, t_.seconds.data() + end, *second);
    if (at != t_.seconds.data() + end && *at == *second)
      count = t_.pairCounts[static_cast<size_t>(at - t_.seconds.data())];
  }
  // The share of probability that discounting takes from the row's pairs, which is handed to the
  // lower order. Counts below 1 can push it over 1, hence the upper clamp.
  const double raw = discount_ * (end - begin) / total;
  const double backoff = std::clamp(raw, kMinBackoff, 1.0);
  double seen = std::max(count - discount_, 0.0) / total;
  // When the floor raises the backoff, the seen part shrinks to make room. With discount 0.75, 10
  // followers and a total of 1000, raw is 0.0075 and the backoff 0.05; a pair counted 100 times
  // goes from 0.09925 to 0.095.
  if (raw < kMinBackoff) seen *= (1 - kMinBackoff) / (1 - raw);
  return std::log(seen + backoff * lower);
}

}  // namespace nearword::detail
