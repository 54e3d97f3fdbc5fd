// The pointer trie and the word-list reader.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dictionary.h"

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

TrieNode* parseDictionary(const char* path) {
  std::ifstream in(path);
  if (in.fail()) {
    std::fprintf(stderr, "File not found: %s\n", path);
    std::fflush(stderr);
    std::exit(kExitFileNotFound);
  }
  TrieNode* root = newNode(kRootLetter);
  // Formatted input: a pass whose frequency cannot be read still inserts its
  // word (with 0); the failed state then ends the loop.
  while (in.rdstate() == std::ios::goodbit) {
    std::string word;
    int32_t freq = 0;
    in >> word;
    if (!(in >> freq)) freq = 0;
    if (word.empty()) continue;
    insert(root, word.c_str(), freq);
  }
  return root;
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
          node->freq = words[w].freq;
          break;
        }
      }
      continue;
    }
    int distinct = 0;
    for (uint32_t i = task.lo; i < task.hi; ++i) {
      const unsigned char x = byteAt(order[i], task.depth);
      if (count[x]++ == 0) {
        letters[distinct++] = x;
        if (x == 0) {
          childOf[0] = newNode(0);
          childOf[0]->freq = words[order[i]].freq;  // the first word ending here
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
