// The bounded search: a depth-first walk of the compiled trie that carries one
// row of the optimal-string-alignment table per trie level.
//
// Row t holds, for every query prefix q[0..j), the distance between it and the
// trie path of length t that the walk is on. A child's row follows from its
// parent's row (match or substitution, insertion), from itself (deletion) and
// from its grandparent's row (transposition of the last two letters), so each
// record is visited at most once per query and the work is bounded by
// (records) x (query length + 1), one item per word found.
//
// What is pruned, and why no match is lost:
// - A cell with |j - t| > b can only hold a distance above b (the lengths
//   differ by more than b), so only the band [t - b, t + b] is computed; the
//   cells just outside it are set to b + 1, which is all a neighbour reads.
// - A subtree is left when every cell of its row exceeds b. A descendant's
//   cell comes from this row plus edits (never less), or from the parent's row
//   by a transposition, which costs at least as much as the substitution into
//   this row that would then have been within b; so no descendant can come
//   back within b.
// - With a budget of 0 or less only the query word itself can match; that is
//   a plain lookup.
#include <algorithm>
#include <cstring>
#include <vector>

#include "search.h"

namespace {

struct Search {
  const unsigned char* query;
  int m;          // query length
  int b;          // effective budget, at least 1
  int budget;     // the query distance as given
  int stride;     // cells per row: m + 1
  int* rows;      // row t at rows + t * stride
  char path[kMaxWordLength + 1];
  std::vector<ResultItem*>* results;
};

void emit(Search& s, int length, const Node* endOfWord, int distance) {
  auto* item = new ResultItem;
  std::memcpy(item->word, s.path, static_cast<size_t>(length));
  item->word[length] = 0;
  item->remaining = s.budget - distance;
  item->freq = frequencyAt(endOfWord);
  s.results->push_back(item);
}

// Visits the group whose records have depth t: row t is that of the path
// s.path[0..t), already computed.
void descend(Search& s, const Node* group, int t) {
  const int b = s.b;
  const int m = s.m;
  const int inf = b + 1;
  const int* row = s.rows + static_cast<size_t>(t) * s.stride;
  int* next = s.rows + static_cast<size_t>(t + 1) * s.stride;
  const int* prior = t > 0 ? s.rows + static_cast<size_t>(t - 1) * s.stride : nullptr;
  const int lo = std::max(0, t + 1 - b);
  const int hi = std::min(m, t + 1 + b);
  const unsigned char prev = t > 0 ? static_cast<unsigned char>(s.path[t - 1]) : 0;
  const unsigned char* q = s.query;

  for (const Node* r = group;; ++r) {
    if (r->letter == 0) {
      // The path itself is a word: its distance is the cell of the whole
      // query, if that lies inside row t's band.
      if (m <= t + b && m >= t - b && row[m] <= b) emit(s, t, r, row[m]);
      break;  // an end-of-word record always ends its group
    }
    // No cell of a longer path lies in the band (it is longer than the query
    // by more than b), and the loader refuses paths beyond the buffer.
    if (lo > hi || t + 1 > kMaxWordLength) {
      if (r->last) break;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(r->letter);
    int best = inf;
    int left = inf;  // next[j - 1]
    int j = lo;
    if (lo == 0) {
      left = t + 1;  // the whole path inserted against the empty query prefix
      next[0] = left;
      best = left;
      j = 1;
    } else {
      next[lo - 1] = inf;
    }
    for (; j <= hi; ++j) {
      int v = row[j] + 1;                                // insertion of c
      const int diag = row[j - 1] + (q[j - 1] != c);    // match or substitution
      if (diag < v) v = diag;
      if (left + 1 < v) v = left + 1;                    // deletion of q[j-1]
      // (prev is 0 at depth 0 and equals no query byte, so prior is not read.)
      if (j >= 2 && c == q[j - 2] && prev == q[j - 1] && c != prev && prior[j - 2] + 1 < v)
        v = prior[j - 2] + 1;                            // transposition
      next[j] = v;
      left = v;
      if (v < best) best = v;
    }
    if (hi < m) next[hi + 1] = inf;
    if (best <= b) {
      s.path[t] = static_cast<char>(c);
      descend(s, r + r->value, t + 1);
    }
    if (r->last) break;
  }
}

// Budget 0 or less: only the query word itself, at distance 0.
void lookup(const unsigned char* query, const Node* root, int budget,
            std::vector<ResultItem*>& results) {
  const Node* group = root + root->value;
  for (const unsigned char* p = query;; ++p) {
    const Node* r = group;
    while (r->letter != *p && !r->last) ++r;
    if (r->letter != *p) return;  // also a byte of 128 or more: no letter equals it
    if (*p == 0) {
      auto* item = new ResultItem;
      std::memcpy(item->word, query, static_cast<size_t>(p - query) + 1);
      item->remaining = budget;
      item->freq = frequencyAt(r);
      results.push_back(item);
      return;
    }
    group = r + r->value;
  }
}

thread_local std::vector<int> rowStorage;

}  // namespace

void levenstein(const char* query, const Node* root, int budget,
                std::vector<ResultItem*>& results) {
  if (root->value != 0) {
    const auto* q = reinterpret_cast<const unsigned char*>(query);
    if (budget <= 0) {
      lookup(q, root, budget, results);
    } else {
      const int m = static_cast<int>(std::strlen(query));
      Search s;
      s.query = q;
      s.m = m;
      // No distance exceeds the longer of the two words, so a larger budget
      // finds nothing more; capping it keeps the cell arithmetic small.
      s.b = static_cast<int>(std::min<long long>(budget, static_cast<long long>(m) + kMaxWordLength));
      s.budget = budget;
      s.stride = m + 1;
      const size_t cells = static_cast<size_t>(kMaxWordLength + 2) * static_cast<size_t>(s.stride);
      if (rowStorage.size() < cells) rowStorage.resize(cells);
      s.rows = rowStorage.data();
      s.results = &results;
      const int hi0 = std::min(m, s.b);
      for (int j = 0; j <= hi0; ++j) s.rows[j] = j;
      if (hi0 < m) s.rows[hi0 + 1] = s.b + 1;
      descend(s, root + root->value, 0);
    }
  }
  rankResults(results);
}
