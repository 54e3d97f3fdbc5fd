// Graphviz dumps of the UTF-8 format's records, drawn as those of the first
// format are.
#include <ostream>
#include <vector>

#include "utf8_format.h"

namespace nearword::detail {

namespace {

void writeLabelLetter(std::ostream& out, char32_t letter) {
  if (letter == '"' || letter == '\\') out << '\\';
  char bytes[4];
  out.write(bytes, encodeUtf8(letter, bytes));
}

}  // namespace

void writeArrayGraph(const Utf8Node* records, size_t count, std::ostream& out) {
  out << "digraph G {\n";
  for (size_t i = 0; i < count; ++i) {
    const Utf8Node& r = records[i];
    if (letterOf(r) == 0) {
      out << i << " [color=red label=" << frequencyOf(r) << "];\n";
      continue;
    }
    out << i << " [label=\"\"];\n";
    // As for the first format, a root without words shows an edge to itself.
    for (size_t j = i + r.value; j < count; ++j) {
      out << i << " -> " << j << " [label=\"";
      if (letterOf(records[j]) == 0)
        out << '$';
      else
        writeLabelLetter(out, letterOf(records[j]));
      out << "\"];\n";
      if (isLast(records[j])) break;
    }
  }
  out << "}\n";
}

void writeUtf8TrieGraph(const Utf8Node* records, size_t count, std::ostream& out) {
  // printDictionary_ numbers a chain's letter nodes first, in order, then
  // the subtrees of the chain from its last node to its first, each from the
  // next free number. A stack of groups, pushed in chain order, pops them in
  // that order.
  out << "digraph G {\n0 -> 0 [label=\"?\"];\n";
  struct Pending {
    size_t group;
    uint64_t parent;
  };
  std::vector<Pending> stack;
  if (count > 1 && records[0].value != 0) stack.push_back({records[0].value, 0});
  uint64_t next = 1;
  std::vector<Pending> children;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    children.clear();
    for (size_t j = p.group; j < count; ++j) {
      const Utf8Node& r = records[j];
      if (letterOf(r) == 0) {
        out << p.parent << " [color=\"red\" ]; \n";
      } else {
        out << p.parent << " -> " << next << " [label=\"";
        writeLabelLetter(out, letterOf(r));
        out << "\"];\n";
        children.push_back({j + r.value, next++});
      }
      if (isLast(r)) break;
    }
    stack.insert(stack.end(), children.begin(), children.end());
  }
  out << "}\n";
}

}  // namespace nearword::detail
