// The loaders and writers that stand for a program: they end the process on
// a file that cannot be opened, or pass over an output that cannot be.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "open_dictionary.h"
#include "reference.h"
#include "wordlist_scanner.h"

namespace nearword::detail {

bool tryLoadDictionary(const char* path, std::vector<Node>& nodes, std::string& error,
                       int& status) {
  // The first format's loader alone, into memory of its own, whose records
  // become `nodes` once they are sound.
  HeldDictionary held;
  LoadError refusal;
  const bool ok = openFirstFormat(path, false, held, refusal);
  if (!ok) {
    error = loadMessage(path, refusal);
    status = refusal.fault == LoadFault::kNotFound ? kExitFileNotFound : kExitInvalidFile;
    return false;
  }
  nodes = held.takeOwned();
  return true;
}

void loadDictionary(const char* path, std::vector<Node>& nodes) {
  std::string error;
  int status = 0;
  if (!tryLoadDictionary(path, nodes, error, status)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    std::exit(status);
  }
  std::fprintf(stderr, "[Log] Read: %d entries.\n", static_cast<int>(nodes.size()));
  std::fflush(stderr);
}

TrieNode* parseDictionary(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (in.fail()) {
    std::fprintf(stderr, "File not found: %s\n", path);
    std::fflush(stderr);
    std::exit(kExitFileNotFound);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TrieNode* root = new TrieNode{nullptr, nullptr, static_cast<char>(kRootLetter), 0};
  // A word whose frequency cannot be read (missing, not a number, outside
  // the 32-bit range) is still inserted, with 0, and ends the reading, as
  // formatted input that fails would end it.
  WordListScanner scanner(text);
  WordListPair pair;
  for (;;) {
    const WordListStep step = scanner.next(pair);
    if (step == WordListStep::End) break;
    const bool readable =
        step == WordListStep::Pair && pair.value >= INT32_MIN && pair.value <= INT32_MAX;
    // insert() takes a string, which ends at a zero byte.
    const std::string word(pair.word);
    insert(root, word.c_str(), readable ? static_cast<int32_t>(pair.value) : 0);
    if (!readable) break;
  }
  return root;
}

void saveDictionary(const TrieNode* root, const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::vector<Node> nodes = compileTrie(root);
  if (out) writeDictionary(nodes, out);
}

void printDictionary(const std::vector<Node>& nodes, const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::printf("Nodes: %zu\n", nodes.size());
    return;
  }
  printDictionary(nodes, out);
}

void printDictionary(const TrieNode* root, const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) printDictionary(root, out);
}

}  // namespace nearword::detail
