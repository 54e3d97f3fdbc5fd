// The plain budgeted walk: every sequence of edits tried from each record, with
// no table of visited states, so its work grows exponentially with the budget.
// It is the yardstick that the bounded search is tested and measured against.
#include <cstring>
#include <vector>

#include "reference.h"

namespace nearword::detail {

namespace {

// A query byte of 128 or more equals no letter: letters are 7-bit.
inline bool sameLetter(char ch, const Node* r) {
  return static_cast<unsigned char>(ch) == letterOf(r);
}

}  // namespace

void levenstein_(const char* query, const Node* record, int budget, char* buffer, int depth,
                 std::vector<ResultItem*>& results) {
  const char ch = *query;
  buffer[depth] = static_cast<char>(letterOf(record));
  if (sameLetter(ch, record)) {
    if (letterOf(record) != 0) {
      // No edit is spent where the letters agree.
      for (const Node* k = childGroup(record);; ++k) {
        levenstein_(query + 1, k, budget, buffer, depth + 1, results);
        if (isLast(k)) break;
      }
      return;
    }
    auto* item = new ResultItem;
    std::memcpy(item->word, buffer, static_cast<size_t>(depth) + 1);
    item->remaining = budget;
    item->freq = frequencyAt(record);
    results.push_back(item);
    return;
  }
  if (budget <= 0) return;
  if (letterOf(record) != 0) {
    const Node* children = childGroup(record);
    // Transposition: ch and the next query byte stand in the other order.
    if (ch != 0 && sameLetter(query[1], record)) {
      for (const Node* k = children;; ++k) {
        if (sameLetter(ch, k) && letterOf(k) != 0) {
          buffer[depth + 1] = ch;
          for (const Node* g = childGroup(k);; ++g) {
            levenstein_(query + 2, g, budget - 1, buffer, depth + 2, results);
            if (isLast(g)) break;
          }
        }
        if (isLast(k)) break;
      }
    }
    for (const Node* k = children;; ++k) {
      if (ch != 0) levenstein_(query + 1, k, budget - 1, buffer, depth + 1, results);
      levenstein_(query, k, budget - 1, buffer, depth + 1, results);
      if (isLast(k)) break;
    }
  }
  if (ch != 0) levenstein_(query + 1, record, budget - 1, buffer, depth, results);
}

void levensteinReference(const char* query, const Node* root, int budget,
                         std::vector<ResultItem*>& results) {
  char buffer[kMaxWordLength + 1];
  if (valueOf(root) != 0) {
    for (const Node* r = childGroup(root);; ++r) {
      levenstein_(query, r, budget, buffer, 0, results);
      if (isLast(r)) break;
    }
  }
  rankResults(results);
}

}  // namespace nearword::detail
