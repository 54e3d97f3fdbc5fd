// The bounded search's answer as the reference's heap items, so that the
// reference and the search are compared and timed on one footing.
#include <cstring>
#include <string>
#include <vector>

#include "reference.h"
#include "search.h"

namespace nearword::detail {

namespace {

// The compact matches as heap items, in their order; remaining is the
// budget minus the distance, as the walk of levenstein_ counts it.
void appendItems(const std::string& words, const std::vector<nearword::MatchEntry>& entries,
                 int budget, std::vector<ResultItem*>& results) {
  results.reserve(results.size() + entries.size());
  for (const nearword::MatchEntry& e : entries) {
    auto* item = new ResultItem;
    std::memcpy(item->word, words.data() + e.offset, static_cast<size_t>(e.length));
    item->word[e.length] = 0;
    item->remaining = budget - e.distance;
    item->freq = static_cast<int32_t>(e.freq);  // the first format's counts have 31 bits
    results.push_back(item);
  }
}

// The search's matches of `query`, ranked or in the order found, as items.
void itemsOf(const char* query, const Node* root, int budget, bool ranked,
             std::vector<ResultItem*>& results) {
  nearword::MatchStore store;
  MatchSink sink(store);
  findMatches(query, root, budget, sink);
  if (ranked) rankMatches(store.words, store.entries, store.entries.size());
  appendItems(store.words, store.entries, budget, results);
}

}  // namespace

void collectMatches(const char* query, const Node* root, int budget,
                    std::vector<ResultItem*>& results) {
  itemsOf(query, root, budget, false, results);
}

void levenstein(const char* query, const Node* root, int budget,
                std::vector<ResultItem*>& results) {
  itemsOf(query, root, budget, true, results);
}

}  // namespace nearword::detail
