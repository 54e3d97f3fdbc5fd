// Graphviz dumps of the node array and of the pointer trie.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <vector>

#include "dictionary.h"

namespace {

// A letter inside a quoted DOT label. Letters are written as raw bytes; only
// the two that would end or escape the quoted string are escaped.
void writeLabelLetter(std::ostream& out, char letter) {
  if (letter == '"' || letter == '\\') out << '\\';
  out << letter;
}

}  // namespace

void printDictionary(const std::vector<Node>& nodes, std::ostream& out) {
  out << "digraph G {\n";
  std::printf("Nodes: %zu\n", nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& r = nodes[i];
    if (r.letter == 0) {
      out << i << " [color=red label=" << frequencyAt(&r) << "];\n";
      if (r.value == kFrequencyEscape) ++i;  // the escape word is no record
      continue;
    }
    out << i << " [label=\"\"];\n";
    // The group starts at i + value even for a root with value 0, which then
    // shows as an edge from the root to itself.
    for (size_t j = i + r.value; j < nodes.size(); ++j) {
      out << i << " -> " << j << " [label=\"";
      // An end-of-word child has no letter; "$" marks the end of a word.
      if (nodes[j].letter == 0)
        out << '$';
      else
        writeLabelLetter(out, static_cast<char>(nodes[j].letter));
      out << "\"];\n";
      if (nodes[j].last) break;
    }
  }
  out << "}\n";
}

void printDictionary(const std::vector<Node>& nodes, const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::printf("Nodes: %zu\n", nodes.size());
    return;
  }
  printDictionary(nodes, out);
}

int32_t printDictionary_(const TrieNode* t, int32_t k, int32_t p, std::ostream& out) {
  if (t->letter == 0) {
    out << p << " [color=\"red\" ]; \n";
    return t->sibling != nullptr ? printDictionary_(t->sibling, k, p, out) : 0;
  }
  out << p << " -> " << k << " [label=\"";
  writeLabelLetter(out, t->letter);
  out << "\"];\n";
  const int32_t s = t->sibling != nullptr ? printDictionary_(t->sibling, k + 1, p, out) : 0;
  const int32_t r = t->child != nullptr ? printDictionary_(t->child, k + s + 1, k, out) : 0;
  return s + r + 1;
}

void printDictionary(const TrieNode* root, std::ostream& out) {
  out << "digraph G {\n";
  printDictionary_(root, 0, 0, out);
  out << "}\n";
}

void printDictionary(const TrieNode* root, const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) printDictionary(root, out);
}
