// Ranking the raw matches of a walk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "search.h"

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

namespace {

// Asks for the item `slots` item sizes away from `item` in memory. Only a
// hint: the address is never read, and may lie outside every item.
inline void prefetchNear(const ResultItem* item, intptr_t slots) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(item) +
                       static_cast<uintptr_t>(slots * static_cast<intptr_t>(sizeof(ResultItem)));
  __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// How far ahead in memory the sort by word asks for items.
constexpr intptr_t kSortAhead = 6;

// How far ahead in its run the sort by distance asks for an item.
constexpr size_t kMergeAhead = 32;

// The slots of the list from `first` on, with `slots` of them followed by
// kMergeAhead more: a comparison argument that is one of these slots asks
// for the item kMergeAhead slots further on, which its run reaches soon.
struct MergeAhead {
  ResultItem* const* first;
  size_t slots;

  void ask(const ResultItem* const& slot) const {
    // Addresses compared as integers: the argument may lie outside the list
    // (in the sort's own scratch area, or a copy on its stack).
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(&slot) - reinterpret_cast<uintptr_t>(first);
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the list's slots are pointers
    const size_t i = offset / sizeof(ResultItem*);
    if (i < slots) __builtin_prefetch(&first[i + kMergeAhead]->remaining);
  }
};

}  // namespace

void rankResults(std::vector<ResultItem*>& results) {
  if (results.empty()) return;
  // The predicates are passed wrapped, so that the sorts can inline them
  // rather than call through a function pointer at every comparison.
  //
  // The walk makes the items one after another in memory, in the order it
  // appends them, so the list starts in memory order. The sort by word
  // mostly scans stretches of the list forwards (its first argument) and
  // backwards (its second), reading a new item at each comparison, one
  // kilobyte further on; the hardware does not follow such reads across
  // pages by itself. So each comparison also asks for the item a few places
  // further on in memory in the direction of each scan. The predicate and
  // the order of its calls are unchanged.
  std::sort(results.begin(), results.end(), [](const ResultItem* a, const ResultItem* b) {
    prefetchNear(a, kSortAhead);
    prefetchNear(b, -kSortAhead);
    return op_less_str(a, b);
  });
  // std::unique calls the predicate once per item after the first, always
  // with a kept item first, so each dropped item is freed exactly once.
  const auto end = std::unique(results.begin(), results.end(),
                               [](ResultItem* a, ResultItem* b) { return op_cmp_uniq(a, b); });
  // The sort by distance and frequency merges ever longer runs, in passes
  // that go from the list to the sort's scratch area and back. After the
  // first passes a run's items lie scattered in memory, so each comparison
  // would wait for the item it reads. Where an argument is a slot of the
  // list itself (the passes that read the list), the comparison also asks
  // for the item a little further on in that slot's run. The arguments are
  // taken by reference to find their slots; the predicate and the order of
  // its calls are unchanged.
  const size_t kept = static_cast<size_t>(end - results.begin());
  const MergeAhead ahead{results.data(), kept > kMergeAhead ? kept - kMergeAhead : 0};
  std::stable_sort(results.begin(), end,
                   [ahead](const ResultItem* const& a, const ResultItem* const& b) {
                     ahead.ask(a);
                     ahead.ask(b);
                     return op_less_occurence(a, b);
                   });
  results.resize(static_cast<size_t>(end - results.begin()));
}
