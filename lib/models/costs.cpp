// Error models' costs: the tables an ErrorCosts holds, the bound on what
// a number of edits costs, and the weighted alignment that prices a typing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "crc.h"
#include "dictionary.h"
#include "error_model.h"
#include "letter_fold.h"
#include "model_units.h"
#include "utf8_text.h"

namespace nearword::detail {

void ErrorCosts::reset(std::vector<char32_t> alphabet) {
  letters = std::move(alphabet);
  const size_t w = width();
  for (int k = 0; k < kEditKinds; ++k) table[k].assign(w * w, defaults[k]);
}

namespace {

// The cheapest cell of each kind's table that an alignment reads (and its
// default), into kindLow; returns the cheapest of them.
float lowestKindCosts(const ErrorCosts& c, float kindLow[kEditKinds]) {
  float low = std::numeric_limits<float>::max();
  const size_t w = c.width();
  for (int k = 0; k < kEditKinds; ++k) {
    kindLow[k] = c.defaults[k];
    for (size_t a = 0; a < w; ++a)
      for (size_t b = 0; b < w; ++b) {
        // The cells no alignment reads: a substitution or transposition of
        // a letter with itself, or one in the start context.
        const bool unused =
            (k == kind(EditKind::Substitute) || k == kind(EditKind::Transpose)) &&
            (a == ErrorCosts::kStart || b == ErrorCosts::kStart || (a == b && a != c.other()));
        const bool startTarget = b == ErrorCosts::kStart;
        if (!unused && !startTarget) kindLow[k] = std::min(kindLow[k], c.table[k][a * w + b]);
      }
    low = std::min(low, kindLow[k]);
  }
  return low;
}

// The cheapest step that makes each number of plain edits (a replacement
// stands for one or more), and the least cost of one edit, minEdit.
void setCheapestSteps(ErrorCosts& c, float low) {
  for (float& step : c.cheapestStep) step = HUGE_VALF;
  c.cheapestStep[1] = low;
  for (const Replacement& r : c.replacements) {
    const std::u32string x(r.from, r.from + r.fromLength());
    const std::u32string y(r.to, r.to + r.toLength());
    const int edits = std::clamp(plainDistance(x, y), 1, static_cast<int>(kMaxReplaced));
    c.cheapestStep[edits] = std::min(c.cheapestStep[edits], r.cost);
  }
  for (size_t k = 1; k <= kMaxReplaced; ++k)
    low = std::min(low, c.cheapestStep[k] / static_cast<float>(k));
  c.minEdit = low;
}

// The bound by edits and length change: the cheapest steps of each kind of
// (plain edits, intended letters less typed letters), combined into the
// least that any alignment of at least d edits and a length change costs.
void setBounds(ErrorCosts& c, const float kindLow[kEditKinds]) {
  struct StepKind {
    int edits, change;
    float cost;
  };
  std::vector<StepKind> kinds = {{1, 0, kindLow[kind(EditKind::Substitute)]},
                                 {1, 0, kindLow[kind(EditKind::Transpose)]},
                                 {1, 1, kindLow[kind(EditKind::Delete)]},
                                 {1, -1, kindLow[kind(EditKind::Insert)]}};
  for (const Replacement& r : c.replacements) {
    const std::u32string x(r.from, r.from + r.fromLength());
    const std::u32string y(r.to, r.to + r.toLength());
    const StepKind k{std::max(1, plainDistance(x, y)),
                     static_cast<int>(x.size()) - static_cast<int>(y.size()), r.cost};
    bool merged = false;
    for (StepKind& have : kinds)
      if (have.edits == k.edits && have.change == k.change) {
        have.cost = std::min(have.cost, k.cost);
        merged = true;
      }
    if (!merged) kinds.push_back(k);
  }
  // least[e][c]: the cheapest steps making exactly e plain edits and a
  // length change of c, e up to kMaxEdits; each step makes at least one.
  constexpr int kMaxEdits = 48;
  constexpr int kChange = 2 * kMaxEdits;
  std::vector<double> least(size_t{kMaxEdits + 1} * (2 * kChange + 1), HUGE_VAL);
  auto at = [&](int e, int ch) -> double& { return least[e * (2 * kChange + 1) + ch + kChange]; };
  at(0, 0) = 0;
  for (int e = 1; e <= kMaxEdits; ++e)
    for (int ch = -kChange; ch <= kChange; ++ch)
      for (const StepKind& k : kinds) {
        if (k.edits > e || ch - k.change < -kChange || ch - k.change > kChange) continue;
        at(e, ch) = std::min(at(e, ch), at(e - k.edits, ch - k.change) + k.cost);
      }
  // A bound for at least d edits: the least over every e from d, and over
  // more than kMaxEdits edits, which cost at least minEdit each.
  constexpr int kBound = ErrorCosts::kBoundEdits;
  c.bound.assign(size_t{kBound + 1} * (2 * kBound + 1), 0);
  for (int d = 0; d <= kBound; ++d)
    for (int ch = -kBound; ch <= kBound; ++ch) {
      double b = (kMaxEdits + 1) * static_cast<double>(c.minEdit);
      for (int e = std::max(d, 0); e <= kMaxEdits; ++e) b = std::min(b, at(e, ch));
      c.bound[d * (2 * kBound + 1) + ch + kBound] = static_cast<float>(b);
    }
}

// The replacements by their typed side, and an open-addressed table from
// each typed side to its run of them.
void indexByTyped(ErrorCosts& c) {
  c.byTyped = c.replacements;
  std::sort(c.byTyped.begin(), c.byTyped.end(), [](const Replacement& x, const Replacement& y) {
    return Replacement::side(x.to, kMaxReplaced) < Replacement::side(y.to, kMaxReplaced);
  });
  c.typedSides.clear();
  c.typedRuns.clear();
  if (c.byTyped.empty()) return;
  size_t slots = 16;
  while (slots < 2 * c.byTyped.size()) slots *= 2;
  c.typedSides.assign(slots, 0);
  c.typedRuns.assign(2 * slots, 0);
  for (size_t begin = 0; begin < c.byTyped.size();) {
    const uint32_t side = Replacement::side(c.byTyped[begin].to, kMaxReplaced);
    size_t end = begin;
    while (end < c.byTyped.size() && Replacement::side(c.byTyped[end].to, kMaxReplaced) == side)
      ++end;
    size_t at = ErrorCosts::slotOf(side, slots - 1);
    while (c.typedSides[at] != 0) at = (at + 1) & (slots - 1);
    c.typedSides[at] = side;
    c.typedRuns[2 * at] = static_cast<uint32_t>(begin);
    c.typedRuns[2 * at + 1] = static_cast<uint32_t>(end);
    begin = end;
  }
}

}  // namespace

void ErrorCosts::finish() {
  float kindLow[kEditKinds];
  const float low = lowestKindCosts(*this, kindLow);
  setCheapestSteps(*this, low);
  setBounds(*this, kindLow);
  indexByTyped(*this);
}

void plainTable(std::u32string_view x, std::u32string_view y, std::vector<int>& d) {
  const size_t n = x.size(), m = y.size(), w = m + 1;
  d.assign((n + 1) * w, 0);
  for (size_t i = 0; i <= n; ++i) d[i * w] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      int best = d[(i - 1) * w + j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      best = std::min({best, d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1});
      if (i >= 2 && j >= 2 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1] && x[i - 1] != x[i - 2])
        best = std::min(best, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = best;
    }
}

int plainDistance(std::u32string_view x, std::u32string_view y) {
  std::vector<int> d;
  plainTable(x, y, d);
  return d.back();
}

uint8_t ErrorCosts::index(char32_t c) const {
  const auto it = std::lower_bound(letters.begin(), letters.end(), c);
  if (it == letters.end() || *it != c) return other();
  return static_cast<uint8_t>(1 + (it - letters.begin()));
}

double leastCost(const ErrorCosts& costs, int edits, int lengthChange) {
  if (edits <= 0) return std::min<double>(costs.noError, 0.0);
  if (edits <= ErrorCosts::kBoundEdits && std::abs(lengthChange) <= ErrorCosts::kBoundEdits &&
      !costs.bound.empty()) {
    // Rounded down a little, so that the float of the table is no more
    // than the cost it bounds.
    const float b = costs.bound[edits * (2 * ErrorCosts::kBoundEdits + 1) + lengthChange +
                                ErrorCosts::kBoundEdits];
    return std::max(0.0, b * (1 - 1e-6));
  }
  // f(e): the least cost of steps making at least e edits, from f(e - k).
  double f[64];
  const int top = std::min(edits, 63);
  f[0] = 0;
  for (int e = 1; e <= top; ++e) {
    f[e] = HUGE_VAL;
    for (int k = 1; k <= static_cast<int>(kMaxReplaced); ++k)
      f[e] = std::min(f[e], f[std::max(0, e - k)] + costs.cheapestStep[k]);
  }
  // Beyond 63 edits, each further one at the cheapest rate.
  return f[top] + (edits - top) * static_cast<double>(costs.minEdit);
}

namespace {

// The slot of intended `side` in the table of `scratch`, 0-keyed when the
// side is not there.
size_t slotIn(const AlignmentScratch& scratch, uint32_t side) {
  const size_t mask = scratch.sides.size() - 1;
  size_t at = ErrorCosts::slotOf(side, mask);
  while (scratch.sides[at] != 0 && scratch.sides[at] != side) at = (at + 1) & mask;
  return at;
}

// Fills the table of `scratch` for `typed` (alphabet indices in scratch.b)
// under `costs`, unless it is already of them: for each typed end j and
// length l, every replacement that types T(j, l), the l letters before j,
// entered under its intended side at 3 j + l - 1.
void startQuery(const ErrorCosts& costs, std::u32string_view typed, AlignmentScratch& scratch) {
  if (scratch.model == &costs && scratch.typed == typed) return;
  scratch.model = &costs;
  scratch.typed.assign(typed);
  const size_t m = typed.size();
  const size_t stride = 3 * (m + 1);
  scratch.sides.assign(64, 0);
  scratch.offsets.assign(64, 0);
  scratch.costs.clear();
  scratch.used = 0;
  for (size_t j = 1; j <= m; ++j)
    for (size_t l = 1; l <= kMaxReplaced && l <= j; ++l) {
      uint32_t begin = 0, end = 0;
      costs.typedRun(Replacement::side(scratch.b.data() + j - l, l), begin, end);
      for (uint32_t r = begin; r < end; ++r) {
        const Replacement& rep = costs.byTyped[r];
        const uint32_t side = Replacement::side(rep.from, kMaxReplaced);
        size_t at = slotIn(scratch, side);
        if (scratch.sides[at] == 0) {
          if (2 * (scratch.used + 1) > scratch.sides.size()) {
            // Twice the slots, the sides so far placed again.
            std::vector<uint32_t> sides(2 * scratch.sides.size(), 0), offsets(sides.size(), 0);
            const size_t mask = sides.size() - 1;
            for (size_t k = 0; k < scratch.sides.size(); ++k) {
              if (scratch.sides[k] == 0) continue;
              size_t to = ErrorCosts::slotOf(scratch.sides[k], mask);
              while (sides[to] != 0) to = (to + 1) & mask;
              sides[to] = scratch.sides[k];
              offsets[to] = scratch.offsets[k];
            }
            scratch.sides.swap(sides);
            scratch.offsets.swap(offsets);
            at = slotIn(scratch, side);
          }
          scratch.sides[at] = side;
          scratch.offsets[at] = static_cast<uint32_t>(scratch.costs.size());
          scratch.costs.resize(scratch.costs.size() + stride, -1.0f);
          ++scratch.used;
        }
        scratch.costs[scratch.offsets[at] + 3 * j + l - 1] = rep.cost;
      }
    }
}

}  // namespace

namespace {

// The stop of an alignment as a float no lower than `stopAbove`, so that no
// cell within it is taken for one beyond.
float stopOf(double stopAbove) {
  float stop = stopAbove >= HUGE_VAL ? HUGE_VALF : static_cast<float>(stopAbove);
  if (stop < stopAbove) stop = std::nextafter(stop, HUGE_VALF);
  return stop;
}

// The table over (intended prefix i, typed prefix j) of the cheapest
// alignment, filled a row (one intended letter) at a time. The rows from
// i - kMaxReplaced to i are kept in a ring: row(i - k) for the steps back by
// k letters of a transposition or replacement.
//
// No cost is negative, so a cell above the stop leads to no alignment
// within it: each row is computed only from the first to the last cell that
// the cells within it in the rows before can reach (one letter on by a
// substitution, two by a transposition, kMaxReplaced by a replacement, then
// on by insertions while they stay within), the rest left at infinity. When
// the rows that a later row can step from hold no cell within, neither does
// the end.
class Alignment {
 public:
  static constexpr size_t kRows = kMaxReplaced + 1;

  Alignment(const ErrorCosts& costs, std::u32string_view intended, std::u32string_view typed,
            AlignmentScratch& scratch, double stopAbove)
      : costs_(costs),
        intended_(intended),
        typed_(typed),
        scratch_(scratch),
        n_(intended.size()),
        m_(typed.size()),
        row_(m_ + 1),
        w_(costs.width()),
        replacing_(!costs.replacements.empty()),
        stop_(stopOf(stopAbove)),
        sub_(costs.table[kind(EditKind::Substitute)].data()),
        del_(costs.table[kind(EditKind::Delete)].data()),
        ins_(costs.table[kind(EditKind::Insert)].data()),
        trans_(costs.table[kind(EditKind::Transpose)].data()) {}

  double run() {
    indexLetters();
    if (replacing_) startQuery(costs_, typed_, scratch_);
    scratch_.rows.assign(kRows * row_, HUGE_VALF);
    firstRow();
    for (size_t i = 1; i <= n_; ++i) {
      size_t fromJ = 0, toJ = 0;
      if (!reachOf(i, fromJ, toJ)) return beyond();
      fillRow(i, fromJ, toJ);
      noteWithin(i, fromJ);
    }
    const float end = rowOf(n_)[m_];
    return end <= stop_ ? end : beyond();
  }

 private:
  float* rowOf(size_t i) const { return scratch_.rows.data() + (i % kRows) * row_; }

  // What a stopped alignment returns: above the stop, at most the cost.
  double beyond() const {
    return stop_ < 0 ? 0.0 : static_cast<double>(std::nextafter(stop_, HUGE_VALF));
  }

  // Both words' letters as indices into the model's alphabet.
  void indexLetters() {
    scratch_.a.resize(n_);
    scratch_.b.resize(m_);
    for (size_t i = 0; i < n_; ++i) scratch_.a[i] = costs_.index(intended_[i]);
    for (size_t j = 0; j < m_; ++j) scratch_.b[j] = costs_.index(typed_[j]);
    a_ = scratch_.a.data();
    b_ = scratch_.b.data();
  }

  // Row 0: the typed letters inserted before any intended one.
  void firstRow() {
    float* first = rowOf(0);
    first[0] = 0;
    lo_[0] = 0, hi_[0] = 0;
    for (size_t j = 1; j <= m_; ++j) {
      first[j] = first[j - 1] + ins_[ErrorCosts::kStart * w_ + b_[j - 1]];
      if (first[j] <= stop_) hi_[0] = j;
    }
    for (size_t k = 1; k < kRows; ++k) lo_[k] = 1, hi_[k] = 0;
  }

  // The cells of row i that the rows before can reach, [fromJ, toJ]; false
  // when they reach none.
  bool reachOf(size_t i, size_t& fromJ, size_t& toJ) const {
    fromJ = m_ + 1, toJ = 0;
    for (size_t k = 1; k <= kMaxReplaced && k <= i; ++k) {
      const size_t r = (i - k) % kRows;
      if (lo_[r] > hi_[r]) continue;
      fromJ = std::min(fromJ, lo_[r]);
      // A substitution steps one letter on, a transposition two, a
      // replacement up to kMaxReplaced from any of the rows.
      const size_t reach = replacing_ ? kMaxReplaced : k;
      toJ = std::max(toJ, std::min(m_, hi_[r] + reach));
    }
    return fromJ <= toJ;
  }

  // The costs of the replacements whose intended side ends with letter i:
  // from[k] for the side of the last k letters, nullptr where none.
  bool replacementsEndingAt(size_t i, const float* from[kMaxReplaced + 1]) const {
    bool any = false;
    for (size_t k = 1; replacing_ && k <= kMaxReplaced && k <= i; ++k) {
      const size_t at = slotIn(scratch_, Replacement::side(a_ + i - k, k));
      if (scratch_.sides[at] == 0) continue;
      from[k] = scratch_.costs.data() + scratch_.offsets[at];
      any = true;
    }
    return any;
  }

  // Row i from fromJ on: each cell the cheapest of an insertion, a match or
  // substitution, a deletion, a transposition and the replacements that end
  // there; past toJ only while an insertion stays within the stop.
  void fillRow(size_t i, size_t fromJ, size_t toJ) {
    float* here = rowOf(i);
    std::fill(here, here + row_, HUGE_VALF);
    const float* back1 = rowOf(i - 1);
    const float* back2 = i >= 2 ? rowOf(i - 2) : nullptr;
    const uint8_t letter = a_[i - 1];
    const uint8_t before = i >= 2 ? a_[i - 2] : ErrorCosts::kStart;
    const float deletion = del_[before * w_ + letter];
    const float* insertAfter = ins_ + letter * w_;
    const float* substitute = sub_ + letter * w_;
    const float transposition = trans_[before * w_ + letter] + (i == 2 ? costs_.firstLetter : 0.0f);
    const float firstLetter = i == 1 ? costs_.firstLetter : 0.0f;
    if (fromJ == 0) here[0] = back1[0] + deletion;
    const float* from[kMaxReplaced + 1] = {};
    const bool anyFrom = replacementsEndingAt(i, from);
    const char32_t x = intended_[i - 1];
    for (size_t j = std::max<size_t>(fromJ, 1); j <= m_; ++j) {
      float best = here[j - 1] + insertAfter[b_[j - 1]];
      if (j > toJ && !(best <= stop_)) break;  // beyond the reach, and no insertion within
      best =
          std::min(best, x == typed_[j - 1] ? back1[j - 1]
                                            : back1[j - 1] + substitute[b_[j - 1]] + firstLetter);
      best = std::min(best, back1[j] + deletion);
      if (i >= 2 && j >= 2 && x == typed_[j - 2] && intended_[i - 2] == typed_[j - 1] &&
          x != intended_[i - 2])
        best = std::min(best, back2[j - 2] + transposition);
      if (anyFrom) {
        for (size_t k = 1; k <= kMaxReplaced; ++k) {
          if (!from[k]) continue;
          const float* r = from[k] + 3 * j;
          for (size_t l = 1; l <= kMaxReplaced && l <= j; ++l)
            if (r[l - 1] >= 0) best = std::min(best, rowOf(i - k)[j - l] + r[l - 1]);
        }
      }
      here[j] = best;
    }
  }

  // Row i's cells within the stop, [lo, hi] (lo > hi for none).
  void noteWithin(size_t i, size_t fromJ) {
    const size_t self = i % kRows;
    const float* here = rowOf(i);
    lo_[self] = row_, hi_[self] = 0;
    for (size_t j = fromJ; j <= m_; ++j)
      if (here[j] <= stop_) {
        lo_[self] = std::min(lo_[self], j);
        hi_[self] = j;
      }
  }

  const ErrorCosts& costs_;
  const std::u32string_view intended_, typed_;
  AlignmentScratch& scratch_;
  const size_t n_, m_, row_, w_;
  const bool replacing_;
  const float stop_;
  const float *sub_, *del_, *ins_, *trans_;
  const uint8_t* a_ = nullptr;
  const uint8_t* b_ = nullptr;
  size_t lo_[kRows] = {}, hi_[kRows] = {};
};

}  // namespace

double weightedDistance(const ErrorCosts& costs, std::u32string_view intended,
                        std::u32string_view typed, AlignmentScratch& scratch, double stopAbove) {
  if (intended == typed) return costs.noError;
  return Alignment(costs, intended, typed, scratch, stopAbove).run();
}

}  // namespace nearword::detail
