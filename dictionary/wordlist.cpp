// The pointer trie and the word-list reader.
#include <cstdio>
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
