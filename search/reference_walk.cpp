// The plain budgeted walk, kept as the reference for the bounded search.
#include <cstring>
#include <vector>

#include "search.h"

namespace {

// A query byte of 128 or more equals no letter: letters are 7-bit.
inline bool sameLetter(char ch, const Node* r) {
  return static_cast<unsigned char>(ch) == r->letter;
}

}  // namespace

void levenstein_(const char* query, const Node* record, int budget, char* buffer, int depth,
                 std::vector<ResultItem*>& results) {
  const char ch = *query;
  buffer[depth] = static_cast<char>(record->letter);
  if (sameLetter(ch, record)) {
    if (record->letter != 0) {
      // No edit is spent where the letters agree.
      for (const Node* k = record + record->value;; ++k) {
        levenstein_(query + 1, k, budget, buffer, depth + 1, results);
        if (k->last) break;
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
  if (record->letter != 0) {
    const Node* children = record + record->value;
    // Transposition: ch and the next query byte stand in the other order.
    if (ch != 0 && sameLetter(query[1], record)) {
      for (const Node* k = children;; ++k) {
        if (sameLetter(ch, k) && k->letter != 0) {
          buffer[depth + 1] = ch;
          for (const Node* g = k + k->value;; ++g) {
            levenstein_(query + 2, g, budget - 1, buffer, depth + 2, results);
            if (g->last) break;
          }
        }
        if (k->last) break;
      }
    }
    for (const Node* k = children;; ++k) {
      if (ch != 0) levenstein_(query + 1, k, budget - 1, buffer, depth + 1, results);
      levenstein_(query, k, budget - 1, buffer, depth + 1, results);
      if (k->last) break;
    }
  }
  if (ch != 0) levenstein_(query + 1, record, budget - 1, buffer, depth, results);
}

void levensteinReference(const char* query, const Node* root, int budget,
                         std::vector<ResultItem*>& results) {
  char buffer[kMaxWordLength + 1];
  if (root->value != 0) {
    for (const Node* r = root + root->value;; ++r) {
      levenstein_(query, r, budget, buffer, 0, results);
      if (r->last) break;
    }
  }
  rankResults(results);
}
