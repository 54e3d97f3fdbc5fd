// The pointer trie and the word-list reader.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictionary.h"
#include "wordlist_scanner.h"

namespace nearword::detail {

namespace {

TrieNode* newNode(char letter) { return new TrieNode{nullptr, nullptr, letter, 0}; }

}  // namespace

void insert(TrieNode* node, const char* word, int32_t freq) {
  // One level per byte, the terminating zero included: the zero byte becomes
  // the end-of-word node, so a word already present is found, not re-added.
  for (const char* p = word;; ++p) {
    const char x = *p;
    TrieNode* last = nullptr;
    TrieNode* found = nullptr;
    for (TrieNode* c = node->child; c != nullptr; c = c->sibling) {
      if (c->letter == x) {
        found = c;
        break;
      }
      last = c;
    }
    if (found != nullptr) {
      if (x == 0) return;  // first frequency wins
      node = found;
      continue;
    }
    TrieNode* created = newNode(x);
    if (last == nullptr)
      node->child = created;
    else
      last->sibling = created;
    if (x == 0) {
      created->freq = freq;
      return;
    }
    node = created;
  }
}

namespace {

enum : uint8_t { kWhitespace = 1, kHighByte = 2, kZeroByte = 4 };

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] = kWhitespace;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kHighByte;
  classes[0] = kZeroByte;
  return classes;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

inline uint8_t byteClass(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

}  // namespace

WordListScanner::WordListScanner(std::string_view text)
    : p_(text.data()), end_(text.data() + text.size()) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") p_ += 3;
}

void WordListScanner::skipWhitespace() {
  for (; p_ < end_ && (byteClass(*p_) & kWhitespace); ++p_)
    if (*p_ == '\n') ++line_;
}

WordListStep WordListScanner::next(WordListPair& pair) {
  skipWhitespace();
  if (p_ == end_) return WordListStep::End;
  const char* const word = p_;
  pair.wordLine = line_;
  uint8_t seen = 0;
  for (; p_ < end_; ++p_) {
    const uint8_t c = byteClass(*p_);
    if (c & kWhitespace) break;
    seen |= c;
  }
  pair.word = std::string_view(word, static_cast<size_t>(p_ - word));
  pair.highByte = (seen & kHighByte) != 0;
  pair.zeroByte = (seen & kZeroByte) != 0;
  skipWhitespace();
  pair.frequencyLine = line_;
  pair.frequencyToken = {};
  pair.frequencyDigits = {};
  pair.value = 0;
  if (p_ == end_) return WordListStep::MissingFrequency;

  const char* const token = p_;
  const char* tokenEnd = p_;
  while (tokenEnd < end_ && !(byteClass(*tokenEnd) & kWhitespace)) ++tokenEnd;
  pair.frequencyToken = std::string_view(token, static_cast<size_t>(tokenEnd - token));
  const bool negative = *p_ == '-';
  if (*p_ == '-' || *p_ == '+') ++p_;
  const char* const digits = p_;
  // Read exactly up to 2^63 - 1, beyond which it stays above that.
  constexpr uint64_t kBeyond = (uint64_t{1} << 63) + 1;
  uint64_t value = 0;
  for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
    if (value < kBeyond)
      value = value > (kBeyond - 9) / 10 ? kBeyond : value * 10 + static_cast<uint64_t>(*p_ - '0');
  }
  if (p_ == digits) {
    p_ = token;  // nothing of the token was read
    return WordListStep::NotANumber;
  }
  pair.frequencyDigits = std::string_view(token, static_cast<size_t>(p_ - token));
  pair.beyond64 = value > static_cast<uint64_t>(INT64_MAX) && !(negative && value == kBeyond - 1);
  value = std::min(value, static_cast<uint64_t>(INT64_MAX));
  pair.value = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return WordListStep::Pair;
}

void insertAll(TrieNode* root, const std::vector<WordEntry>& words) {
  // A task is a node and the words below it, order[lo, hi), all sharing the
  // node's path of `depth` bytes and kept in list order. Its children are the
  // distinct bytes at `depth`, chained in the order of their first word,
  // which is where insert() would have appended each; the end-of-word child
  // takes the frequency of the first word that ends there.
  struct Task {
    TrieNode* node;
    uint32_t lo, hi, depth;
  };
  std::vector<uint32_t> order(words.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<uint32_t> scratch(words.size());
  std::vector<Task> tasks;
  if (!words.empty()) tasks.push_back({root, 0, static_cast<uint32_t>(words.size()), 0});
  auto byteAt = [&](uint32_t w, uint32_t depth) -> unsigned char {
    const WordEntry& e = words[w];
    return depth < e.length ? static_cast<unsigned char>(e.bytes[depth]) : 0;
  };
  uint32_t count[256] = {};
  TrieNode* childOf[256];
  unsigned char letters[256];
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    if (task.hi - task.lo == 1) {
      // One word: the rest of its path, one node per byte.
      const uint32_t w = order[task.lo];
      TrieNode* node = task.node;
      for (uint32_t d = task.depth;; ++d) {
        const unsigned char x = byteAt(w, d);
        node->child = newNode(static_cast<char>(x));
        node = node->child;
        if (x == 0) {
          node->freq = static_cast<int32_t>(words[w].freq);
          break;
        }
      }
      continue;
    }
    // Every letter counted here gets its node, its link in the chain and
    // its start below, which the static analyzer does not follow: it takes
    // the nodes for leaks and the starts for unset.
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks,clang-analyzer-core.uninitialized.Assign)
    int distinct = 0;
    for (uint32_t i = task.lo; i < task.hi; ++i) {
      const unsigned char x = byteAt(order[i], task.depth);
      if (count[x]++ == 0) {
        letters[distinct++] = x;
        if (x == 0) {
          childOf[0] = newNode(0);
          childOf[0]->freq =
              static_cast<int32_t>(words[order[i]].freq);  // the first word ending here
        } else {
          childOf[x] = newNode(static_cast<char>(x));
        }
      }
    }
    // The chain, and where each child's words go: a stable partition.
    uint32_t start[256];
    uint32_t next = task.lo;
    TrieNode* previous = nullptr;
    for (int k = 0; k < distinct; ++k) {
      const unsigned char x = letters[k];
      (previous == nullptr ? task.node->child : previous->sibling) = childOf[x];
      previous = childOf[x];
      start[x] = next;
      next += count[x];
    }
    for (uint32_t i = task.lo; i < task.hi; ++i) {
      const unsigned char x = byteAt(order[i], task.depth);
      scratch[start[x]++] = order[i];
    }
    // NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks,clang-analyzer-core.uninitialized.Assign)
    std::copy(scratch.begin() + task.lo, scratch.begin() + task.hi, order.begin() + task.lo);
    for (int k = distinct - 1; k >= 0; --k) {
      const unsigned char x = letters[k];
      const uint32_t end = start[x];
      const uint32_t begin = end - count[x];
      count[x] = 0;
      if (x != 0) tasks.push_back({childOf[x], begin, end, task.depth + 1});
    }
  }
}

void freeTrie(TrieNode* root) {
  // Iterative: a word list may hold a word of a million bytes, far deeper
  // than the call stack.
  std::vector<TrieNode*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    TrieNode* t = pending.back();
    pending.pop_back();
    if (t->sibling != nullptr) pending.push_back(t->sibling);
    if (t->child != nullptr) pending.push_back(t->child);
    delete t;
  }
}

}  // namespace nearword::detail
