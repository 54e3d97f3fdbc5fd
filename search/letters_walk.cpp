// The banded table over code points, for the queries and budgets that the
// bit-parallel rows (letters_bit_rows.cpp) do not serve, and the entry that
// chooses between them: a depth-first walk of the second format's
// groups that carries one row of the optimal-string-alignment table per trie
// level. Row t holds, for each query prefix q[0..j), its distance to the
// path of t letters; a child's row follows from its parent's row (match or
// substitution, insertion), from itself (deletion) and from its
// grandparent's row (the transposition of the path's last two letters).
//
// What is pruned, and why no match is lost:
// - A subtree is left when no cell of the child's row is within the budget
//   b. A descendant's cell is one of this row's cells plus edits, or, by a
//   transposition, the parent row's cell plus 1, which is at least the cell
//   of this row that the substitution into it gives; so none is within b.
// - A cell with |j - t| > b holds more than b (the lengths differ by more),
//   so each row computes only the band [t - b, t + b]; the cells outside it
//   are set to b + 1 once per query, and the band of a level is the same
//   on every path, so they stay so.
// - The records form a tree (the loader checks it), so each end-of-word
//   record is met once, with the row of its word: one match per word, at
//   its distance.
#include "letters.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class LetterWalk {
 public:
  LetterWalk(const char32_t* query, int m, int budget, MatchSink& sink)
      : q_(query), m_(m), b_(budget), sink_(sink) {
    // Below level m + b every cell exceeds b; no path is longer than
    // kMaxWordLength letters either.
    levels_ = std::min(m + b_, kMaxWordLength) + 2;
    cap_ = static_cast<uint16_t>(b_ + 1);
    rows_.assign(static_cast<size_t>(levels_) * static_cast<size_t>(m + 1), cap_);
    path_.resize(static_cast<size_t>(levels_) + 1);
    for (int j = 0; j <= m && j <= b_; ++j) row(0)[j] = static_cast<uint16_t>(j);
  }

  void visit(const Utf8Node* group, int t) {
    const uint16_t* here = row(t);
    for (const Utf8Node* r = group;; ++r) {
      const char32_t c = letterOf(*r);
      if (c == 0) {
        if (here[m_] <= b_) emit(t, frequencyOf(*r), here[m_]);
      } else if (t + 1 < levels_ && nextRow(t, c)) {
        path_[static_cast<size_t>(t) + 1] = c;
        bytes_[t + 1] = bytes_[t] + encodeUtf8(c, text_ + bytes_[t]);
        visit(childGroup(r), t + 1);
      }
      if (isLast(*r)) return;
    }
  }

 private:
  uint16_t* row(int t) { return rows_.data() + static_cast<size_t>(t) * static_cast<size_t>(m_ + 1); }

  // Row t + 1 for the letter c; false when no cell is within the budget.
  bool nextRow(int t, char32_t c) {
    const uint16_t* up = row(t);
    uint16_t* out = row(t + 1);
    const int level = t + 1;
    const int lo = std::max(1, level - b_);
    const int hi = std::min(m_, level + b_);
    uint16_t best = cap_;
    if (level <= b_) {
      out[0] = static_cast<uint16_t>(level);
      best = out[0];
    }
    const uint16_t* upUp = t >= 1 ? row(t - 1) : nullptr;
    const char32_t previous = t >= 1 ? path_[static_cast<size_t>(t)] : 0;
    for (int j = lo; j <= hi; ++j) {
      int v = up[j - 1] + (q_[j - 1] != c);
      v = std::min(v, up[j] + 1);
      v = std::min(v, out[j - 1] + 1);
      if (upUp != nullptr && j >= 2 && q_[j - 1] == previous && q_[j - 2] == c)
        v = std::min(v, upUp[j - 2] + 1);
      const auto cell = static_cast<uint16_t>(std::min<int>(v, cap_));
      out[j] = cell;
      best = std::min(best, cell);
    }
    return best <= b_;
  }

  void emit(int t, int32_t freq, int distance) {
    sink_.add(text_, static_cast<size_t>(bytes_[t]), freq, distance);
  }

  const char32_t* q_;
  int m_;
  int b_;
  int levels_;
  uint16_t cap_;
  std::vector<uint16_t> rows_;     // levels_ rows of m_ + 1 cells
  std::vector<char32_t> path_;     // path_[t]: the t-th letter of the path
  int bytes_[kMaxWordLength + 2] = {};  // UTF-8 bytes of the path of t letters
  char text_[kMaxWordLength + 4];  // the path's UTF-8
  MatchSink& sink_;
};

// Budget 0: the query itself, if the dictionary holds it.
void lookupLetters(const char32_t* query, int m, const Utf8Node* root, MatchSink& sink) {
  const Utf8Node* group = childGroup(root);
  std::string path;
  for (int i = 0;; ++i) {
    const char32_t c = i < m ? query[i] : 0;
    const Utf8Node* r = group;
    while (letterOf(*r) != c && !isLast(*r)) ++r;
    if (letterOf(*r) != c) return;
    if (c == 0) {
      sink.add(path.data(), path.size(), frequencyOf(*r), 0);
      return;
    }
    appendUtf8(path, c);
    group = childGroup(r);
  }
}

}  // namespace

void walkLetters(const char32_t* query, int m, int budget, const Utf8Node* root, MatchSink& sink) {
  if (root->value == 0) return;  // no word at all
  if (budget <= 0) {
    lookupLetters(query, m, root, sink);
    return;
  }
  if (m <= kMaxLetterBitQuery && budget <= kMaxLetterBitBudget) {
    walkLetterBitRows(query, m, budget, childGroup(root), sink);
    return;
  }
  // Distances never exceed the longer word's letters, so a larger budget
  // finds nothing more, and the cells fit 16 bits.
  budget = std::min(budget, m + kMaxWordLength);
  LetterWalk walk(query, m, budget, sink);
  walk.visit(childGroup(root), 0);
}
