// Graphviz dumps of the node array and of the pointer trie.
#include <cstdio>
#include <fstream>
#include <ostream>
#include <vector>

#include "dictionary.h"

namespace nearword::detail {

namespace {

// A letter inside a quoted DOT label. Letters are written as raw bytes; only
// the two that would end or escape the quoted string are escaped.
void writeLabelLetter(std::ostream& out, char letter) {
  if (letter == '"' || letter == '\\') out << '\\';
  out << letter;
}

}  // namespace

void printDictionary(const std::vector<Node>& nodes, std::ostream& out) {
  std::printf("Nodes: %zu\n", nodes.size());
  writeArrayGraph(nodes.data(), nodes.size(), out);
}

void writeArrayGraph(const Node* nodes, size_t count, std::ostream& out) {
  out << "digraph G {\n";
  for (size_t i = 0; i < count; ++i) {
    const uint32_t r = recordWord(&nodes[i]);
    if (letterOf(r) == 0) {
      out << i << " [color=red label=" << frequencyAt(&nodes[i]) << "];\n";
      if (valueOf(r) == kFrequencyEscape) ++i;  // the escape word is no record
      continue;
    }
    out << i << " [label=\"\"];\n";
    // The group starts at i + value even for a root with value 0, which then
    // shows as an edge from the root to itself.
    for (size_t j = i + valueOf(r); j < count; ++j) {
      const uint32_t child = recordWord(&nodes[j]);
      out << i << " -> " << j << " [label=\"";
      // An end-of-word child has no letter; "$" marks the end of a word.
      if (letterOf(child) == 0)
        out << '$';
      else
        writeLabelLetter(out, static_cast<char>(letterOf(child)));
      out << "\"];\n";
      if (isLast(child)) break;
    }
  }
  out << "}\n";
}

int32_t printDictionary_(const TrieNode* t, int32_t k, int32_t p, std::ostream& out) {
  // The recursion of the dump (a node's line, then the rest of its chain
  // with their subtrees, then its own subtree, numbered in that order) run on
  // an explicit stack: a chain of 127 letters on each of 1023 levels would
  // nest 130,000 calls deep and overflow the call stack. A frame waits for
  // the count of its followers (stage 1), then of its subtree (stage 2).
  struct Frame {
    const TrieNode* t;
    int32_t k, p;
    int32_t followers;
    int stage;
  };
  std::vector<Frame> stack{{t, k, p, 0, 0}};
  int32_t result = 0;  // what the frame just finished returned
  while (!stack.empty()) {
    const size_t top = stack.size() - 1;
    Frame f = stack[top];
    if (f.stage == 0) {
      if (f.t->letter == 0) {
        out << f.p << " [color=\"red\" ]; \n";
        // An end-of-word node takes no number: its result is its follower's.
        if (f.t->sibling != nullptr) {
          stack[top].t = f.t->sibling;
        } else {
          result = 0;
          stack.pop_back();
        }
        continue;
      }
      out << f.p << " -> " << f.k << " [label=\"";
      writeLabelLetter(out, f.t->letter);
      out << "\"];\n";
      stack[top].stage = 1;
      if (f.t->sibling != nullptr) {
        stack.push_back({f.t->sibling, f.k + 1, f.p, 0, 0});
        continue;
      }
      result = 0;
      f.stage = 1;
    }
    if (f.stage == 1) {
      stack[top].followers = result;
      stack[top].stage = 2;
      if (f.t->child != nullptr) {
        stack.push_back({f.t->child, f.k + result + 1, f.k, 0, 0});
        continue;
      }
      result = 0;
    }
    result = stack[top].followers + result + 1;
    stack.pop_back();
  }
  return result;
}

void printDictionary(const TrieNode* root, std::ostream& out) {
  out << "digraph G {\n";
  printDictionary_(root, 0, 0, out);
  out << "}\n";
}

}  // namespace nearword::detail
