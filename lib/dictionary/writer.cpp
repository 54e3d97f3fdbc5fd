// Flattening the pointer trie breadth-first into records, and writing them.
#include <deque>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dictionary.h"

namespace nearword::detail {

void convertToVec(const TrieNode* root, std::vector<Node>& nodes) {
  // Each entry is a trie node whose group is still to be laid out, and the
  // index of its own record, whose child offset is set when the group is.
  std::deque<std::pair<const TrieNode*, int>> queue;
  queue.emplace_back(root, 0);
  while (!queue.empty()) {
    const auto [node, index] = queue.front();
    queue.pop_front();
    if (node->child == nullptr) continue;  // only a root without words
    const size_t offset = nodes.size() - static_cast<size_t>(index);
    if (offset > kMaxChildOffset) throw TooMuchNodes();
    nodes[static_cast<size_t>(index)].value = static_cast<uint32_t>(offset);
    // Letter records first, in sibling order; the end-of-word record, if any,
    // ends the group wherever it stood in the chain.
    const TrieNode* endOfWord = nullptr;
    for (const TrieNode* c = node->child; c != nullptr; c = c->sibling) {
      if (c->letter == 0) {
        endOfWord = c;
        continue;
      }
      // The format has 7-bit letters: a byte of 128 or more would fold onto
      // another letter (or onto 0, the end-of-word mark), so it is refused.
      const auto letter = static_cast<unsigned char>(c->letter);
      if (letter > 0x7F) throw std::runtime_error("Letter byte outside 1-127.");
      nodes.push_back(Node{0, letter, 0});
      queue.emplace_back(c, static_cast<int>(nodes.size() - 1));
    }
    if (endOfWord == nullptr) {
      nodes.back().last = 1;
    } else if (endOfWord->freq < 0) {
      // No encoding exists: inline it would read back as another frequency,
      // escaped it would be an escape word the loader refuses.
      throw std::runtime_error("Negative frequency.");
    } else if (static_cast<uint32_t>(endOfWord->freq) <= kMaxInlineFrequency) {
      nodes.push_back(Node{static_cast<uint32_t>(endOfWord->freq), 0, 1});
    } else {
      nodes.push_back(Node{kFrequencyEscape, 0, 1});
      Node escape;
      std::memcpy(&escape, &endOfWord->freq, sizeof(escape));
      nodes.push_back(escape);
    }
  }
}

std::vector<Node> compileTrie(const TrieNode* root) {
  std::vector<Node> nodes;
  nodes.reserve(5000);
  nodes.push_back(Node{0, kRootLetter, 1});
  convertToVec(root, nodes);
  return nodes;
}

bool writeDictionary(const std::vector<Node>& nodes, std::ostream& out) {
  // The same two fields the loader reads: the count, then the records.
  const int32_t count = static_cast<int32_t>(nodes.size());
  out.write(reinterpret_cast<const char*>(&count), sizeof(count));
  out.write(reinterpret_cast<const char*>(nodes.data()),
            static_cast<std::streamsize>(nodes.size() * sizeof(Node)));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace nearword::detail
