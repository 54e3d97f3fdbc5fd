// Ranking the raw matches of a walk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reference.h"

namespace nearword::detail {

bool op_less_str(const ResultItem* a, const ResultItem* b) {
  const int c = std::strcmp(a->word, b->word);
  if (c != 0) return c < 0;
  return a->remaining > b->remaining;
}

bool op_cmp_uniq(ResultItem* a, ResultItem* b) {
  if (std::strcmp(a->word, b->word) != 0) return false;
  delete b;
  return true;
}

bool op_less_occurence(const ResultItem* a, const ResultItem* b) {
  if (a->remaining != b->remaining) return a->remaining > b->remaining;
  return a->freq > b->freq;
}

void rankResults(std::vector<ResultItem*>& results) {
  if (results.empty()) return;
  // The predicates are passed wrapped, so that the sorts can inline them
  // rather than call through a function pointer at every comparison.
  std::sort(results.begin(), results.end(),
            [](const ResultItem* a, const ResultItem* b) { return op_less_str(a, b); });
  // std::unique calls the predicate once per item after the first, always
  // with a kept item first, so each dropped item is freed exactly once.
  const auto end = std::unique(results.begin(), results.end(),
                               [](ResultItem* a, ResultItem* b) { return op_cmp_uniq(a, b); });
  std::stable_sort(results.begin(), end, [](const ResultItem* a, const ResultItem* b) {
    return op_less_occurence(a, b);
  });
  results.resize(static_cast<size_t>(end - results.begin()));
}

}  // namespace nearword::detail
