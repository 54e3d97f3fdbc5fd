// Error models: the built-in costs, learning costs from misspellings, the
// weighted alignment, and the model file.
#include "error_model.h"

#include "crc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

#include "dictionary.h"
#include "letter_fold.h"
#include "utf8_text.h"

namespace nearword::detail {

namespace {

constexpr int kind(EditKind k) { return static_cast<int>(k) - 1; }

// Costs are stored in thousandths of a nat, in 16 bits.
constexpr double kCostUnit = 1000.0;
constexpr double kMaxCost = 65535 / kCostUnit;

float quantize(double cost) {
  const double c = std::clamp(cost, 0.0, kMaxCost);
  return static_cast<float>(std::round(c * kCostUnit) / kCostUnit);
}

uint16_t costUnits(float cost) {
  return static_cast<uint16_t>(std::lround(std::clamp<double>(cost, 0.0, kMaxCost) * kCostUnit));
}

}  // namespace

void ErrorCosts::reset(std::vector<char32_t> alphabet) {
  letters = std::move(alphabet);
  const size_t w = width();
  for (int k = 0; k < kEditKinds; ++k) table[k].assign(w * w, defaults[k]);
}

void ErrorCosts::finish() {
  float low = std::numeric_limits<float>::max();
  float kindLow[kEditKinds];
  const size_t w = width();
  for (int k = 0; k < kEditKinds; ++k) {
    kindLow[k] = defaults[k];
    for (size_t a = 0; a < w; ++a)
      for (size_t b = 0; b < w; ++b) {
        // The cells no alignment reads: a substitution or transposition of
        // a letter with itself, or one in the start context.
        const bool unused = (k == kind(EditKind::Substitute) || k == kind(EditKind::Transpose)) &&
                            (a == kStart || b == kStart || (a == b && a != other()));
        const bool startTarget = b == kStart;
        if (!unused && !startTarget) kindLow[k] = std::min(kindLow[k], table[k][a * w + b]);
      }
    low = std::min(low, kindLow[k]);
  }
  // A replacement stands for one or more plain edits.
  for (float& c : cheapestStep) c = HUGE_VALF;
  cheapestStep[1] = low;
  for (const Replacement& r : replacements) {
    const std::u32string x(r.from, r.from + r.fromLength());
    const std::u32string y(r.to, r.to + r.toLength());
    const int edits = std::clamp(plainDistance(x, y), 1, static_cast<int>(kMaxReplaced));
    cheapestStep[edits] = std::min(cheapestStep[edits], r.cost);
  }
  for (size_t k = 1; k <= kMaxReplaced; ++k)
    low = std::min(low, cheapestStep[k] / static_cast<float>(k));
  minEdit = low;

  // The bound by edits and length change: the cheapest steps of each kind
  // of (plain edits, intended letters less typed letters).
  struct StepKind {
    int edits, change;
    float cost;
  };
  std::vector<StepKind> kinds = {{1, 0, kindLow[kind(EditKind::Substitute)]},
                                 {1, 0, kindLow[kind(EditKind::Transpose)]},
                                 {1, 1, kindLow[kind(EditKind::Delete)]},
                                 {1, -1, kindLow[kind(EditKind::Insert)]}};
  for (const Replacement& r : replacements) {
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
  auto at = [&](int e, int c) -> double& { return least[e * (2 * kChange + 1) + c + kChange]; };
  at(0, 0) = 0;
  for (int e = 1; e <= kMaxEdits; ++e)
    for (int c = -kChange; c <= kChange; ++c)
      for (const StepKind& k : kinds) {
        if (k.edits > e || c - k.change < -kChange || c - k.change > kChange) continue;
        at(e, c) = std::min(at(e, c), at(e - k.edits, c - k.change) + k.cost);
      }
  // A bound for at least d edits: the least over every e from d, and over
  // more than kMaxEdits edits, which cost at least minEdit each.
  bound.assign(size_t{kBoundEdits + 1} * (2 * kBoundEdits + 1), 0);
  for (int d = 0; d <= kBoundEdits; ++d)
    for (int c = -kBoundEdits; c <= kBoundEdits; ++c) {
      double b = (kMaxEdits + 1) * static_cast<double>(minEdit);
      for (int e = std::max(d, 0); e <= kMaxEdits; ++e) b = std::min(b, at(e, c));
      bound[d * (2 * kBoundEdits + 1) + c + kBoundEdits] = static_cast<float>(b);
    }
  byTyped = replacements;
  std::sort(byTyped.begin(), byTyped.end(), [](const Replacement& x, const Replacement& y) {
    return Replacement::side(x.to, kMaxReplaced) < Replacement::side(y.to, kMaxReplaced);
  });
  typedSides.clear();
  typedRuns.clear();
  if (byTyped.empty()) return;
  size_t slots = 16;
  while (slots < 2 * byTyped.size()) slots *= 2;
  typedSides.assign(slots, 0);
  typedRuns.assign(2 * slots, 0);
  for (size_t begin = 0; begin < byTyped.size();) {
    const uint32_t side = Replacement::side(byTyped[begin].to, kMaxReplaced);
    size_t end = begin;
    while (end < byTyped.size() && Replacement::side(byTyped[end].to, kMaxReplaced) == side) ++end;
    size_t at = slotOf(side, slots - 1);
    while (typedSides[at] != 0) at = (at + 1) & (slots - 1);
    typedSides[at] = side;
    typedRuns[2 * at] = static_cast<uint32_t>(begin);
    typedRuns[2 * at + 1] = static_cast<uint32_t>(end);
    begin = end;
  }
}

namespace {

// The table of the plain optimal string alignment of x and y: d[i * (|y| +
// 1) + j] is the distance of their prefixes of i and j letters.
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

}  // namespace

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

double weightedDistance(const ErrorCosts& costs, std::u32string_view intended,
                        std::u32string_view typed, AlignmentScratch& scratch, double stopAbove) {
  if (intended == typed) return costs.noError;
  const size_t n = intended.size();
  const size_t m = typed.size();
  scratch.a.resize(n);
  scratch.b.resize(m);
  for (size_t i = 0; i < n; ++i) scratch.a[i] = costs.index(intended[i]);
  for (size_t j = 0; j < m; ++j) scratch.b[j] = costs.index(typed[j]);
  const uint8_t* a = scratch.a.data();
  const uint8_t* b = scratch.b.data();
  const bool replacing = !costs.replacements.empty();
  if (replacing) startQuery(costs, typed, scratch);
  const size_t w = costs.width();
  const float* sub = costs.table[kind(EditKind::Substitute)].data();
  const float* del = costs.table[kind(EditKind::Delete)].data();
  const float* ins = costs.table[kind(EditKind::Insert)].data();
  const float* trans = costs.table[kind(EditKind::Transpose)].data();
  // The rows of the table over (intended prefix i, typed prefix j) from
  // i - kMaxReplaced to i, in a ring: row(i - k) for the steps back by k
  // letters of a transposition or replacement.
  //
  // No cost is negative, so a cell above `stopAbove` leads to no alignment
  // within it: each row is computed only from the first to the last cell
  // that the cells within it in the rows before can reach (one letter on by
  // a substitution, two by a transposition, kMaxReplaced by a replacement,
  // then on by insertions
  // while they stay within), the rest left at infinity. When the rows that
  // a later row can step from hold no cell within, neither does the end.
  // The stop as a float no lower than it, so that no cell within it is
  // taken for one beyond.
  float stop = stopAbove >= HUGE_VAL ? HUGE_VALF : static_cast<float>(stopAbove);
  if (stop < stopAbove) stop = std::nextafter(stop, HUGE_VALF);
  // What a stopped alignment returns: above the stop, at most the cost.
  const double beyond = stop < 0 ? 0.0 : static_cast<double>(std::nextafter(stop, HUGE_VALF));
  const size_t row = m + 1;
  constexpr size_t kRows = kMaxReplaced + 1;
  scratch.rows.assign(kRows * row, HUGE_VALF);
  auto rowOf = [&](size_t i) { return scratch.rows.data() + (i % kRows) * row; };
  // Per ring row: its cells within the stop, [lo, hi]; lo > hi for none.
  size_t lo[kRows], hi[kRows];
  float* first = rowOf(0);
  first[0] = 0;
  lo[0] = 0, hi[0] = 0;
  for (size_t j = 1; j <= m; ++j) {
    first[j] = first[j - 1] + ins[ErrorCosts::kStart * w + b[j - 1]];
    if (first[j] <= stop) hi[0] = j;
  }
  for (size_t k = 1; k < kRows; ++k) lo[k] = 1, hi[k] = 0;
  for (size_t i = 1; i <= n; ++i) {
    float* here = rowOf(i);
    // The reach of the rows before.
    size_t from_j = m + 1, to_j = 0;
    for (size_t k = 1; k <= kMaxReplaced && k <= i; ++k) {
      const size_t r = (i - k) % kRows;
      if (lo[r] > hi[r]) continue;
      from_j = std::min(from_j, lo[r]);
      // A substitution steps one letter on, a transposition two, a
      // replacement up to kMaxReplaced from any of the rows.
      const size_t reach = replacing ? kMaxReplaced : k;
      to_j = std::max(to_j, std::min(m, hi[r] + reach));
    }
    const size_t self = i % kRows;
    if (from_j > to_j) return beyond;
    std::fill(here, here + row, HUGE_VALF);
    const float* back1 = rowOf(i - 1);
    const float* back2 = i >= 2 ? rowOf(i - 2) : nullptr;
    const uint8_t letter = a[i - 1];
    const uint8_t before = i >= 2 ? a[i - 2] : ErrorCosts::kStart;
    const float deletion = del[before * w + letter];
    const float* insertAfter = ins + letter * w;
    const float* substitute = sub + letter * w;
    const float firstLetter = i == 1 ? costs.firstLetter : 0.0f;
    if (from_j == 0) here[0] = back1[0] + deletion;
    // The intended letters that replacements ending here start from: the
    // last one, two or three.
    const float* from[kMaxReplaced + 1] = {};
    bool anyFrom = false;
    for (size_t k = 1; replacing && k <= kMaxReplaced && k <= i; ++k) {
      const size_t at = slotIn(scratch, Replacement::side(a + i - k, k));
      if (scratch.sides[at] == 0) continue;
      from[k] = scratch.costs.data() + scratch.offsets[at];
      anyFrom = true;
    }
    for (size_t j = std::max<size_t>(from_j, 1); j <= m; ++j) {
      float best = here[j - 1] + insertAfter[b[j - 1]];
      if (j > to_j && !(best <= stop)) break;  // beyond the reach, and no insertion within
      best = std::min(best, intended[i - 1] == typed[j - 1]
                                ? back1[j - 1]
                                : back1[j - 1] + substitute[b[j - 1]] + firstLetter);
      best = std::min(best, back1[j] + deletion);
      if (i >= 2 && j >= 2 && intended[i - 1] == typed[j - 2] && intended[i - 2] == typed[j - 1] &&
          intended[i - 1] != intended[i - 2])
        best = std::min(
            best, back2[j - 2] + trans[before * w + letter] + (i == 2 ? costs.firstLetter : 0.0f));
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
    lo[self] = row, hi[self] = 0;
    for (size_t j = from_j; j <= m; ++j)
      if (here[j] <= stop) {
        lo[self] = std::min(lo[self], j);
        hi[self] = j;
      }
  }
  const float end = rowOf(n)[m];
  return end <= stop ? end : beyond;
}

namespace {

// QWERTY rows; a key touches its neighbours in the row and the two keys of
// each next row that it sits between.
constexpr std::array<std::string_view, 3> kRows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};

bool adjacentKeys(char x, char y) {
  int rx = -1, cx = 0, ry = -1, cy = 0;
  for (int r = 0; r < 3; ++r) {
    if (const size_t p = kRows[r].find(x); p != std::string_view::npos)
      rx = r, cx = static_cast<int>(p);
    if (const size_t p = kRows[r].find(y); p != std::string_view::npos)
      ry = r, cy = static_cast<int>(p);
  }
  if (rx < 0 || ry < 0) return false;
  if (rx == ry) return std::abs(cx - cy) == 1;
  if (std::abs(rx - ry) != 1) return false;
  // The lower row sits half a key to the right of the one above it.
  const int upper = rx < ry ? cx : cy;
  const int lower = rx < ry ? cy : cx;
  return lower == upper || lower == upper - 1;
}

bool vowel(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

}  // namespace

ErrorCosts builtinCosts() {
  ErrorCosts c;
  c.defaults[kind(EditKind::Substitute)] = 7.0f;
  c.defaults[kind(EditKind::Delete)] = 6.5f;
  c.defaults[kind(EditKind::Insert)] = 6.5f;
  c.defaults[kind(EditKind::Transpose)] = 4.0f;
  c.firstLetter = 1.5f;
  c.noError = 0.0f;
  std::vector<char32_t> alphabet;
  for (char32_t l = 'a'; l <= 'z'; ++l) alphabet.push_back(l);
  c.reset(alphabet);
  // Before the first letter a typist rarely adds or drops one.
  constexpr float kStartExtra = 1.5f;
  for (char x = 'a'; x <= 'z'; ++x) {
    const uint8_t ix = c.index(static_cast<char32_t>(x));
    c.set(EditKind::Insert, ErrorCosts::kStart, ix, 6.5f + kStartExtra);
    c.set(EditKind::Delete, ErrorCosts::kStart, ix, 6.5f + kStartExtra);
    for (char y = 'a'; y <= 'z'; ++y) {
      const uint8_t iy = c.index(static_cast<char32_t>(y));
      if (x == y) {
        // A doubled letter typed once, or a single one typed twice.
        c.set(EditKind::Delete, ix, iy, 4.5f);
        c.set(EditKind::Insert, ix, iy, 4.5f);
        continue;
      }
      // Substitute x (intended) by y (typed): a neighbouring key, or one
      // vowel for another.
      float s = 7.0f;
      if (vowel(x) && vowel(y)) s = 5.0f;
      if (adjacentKeys(x, y)) s = std::min(s, 5.0f);
      c.set(EditKind::Substitute, ix, iy, s);
      // A key next to the letter before, struck with it.
      if (adjacentKeys(x, y)) c.set(EditKind::Insert, ix, iy, 5.5f);
    }
  }
  c.finish();
  return c;
}

namespace {

// Learning. Counts are smoothed towards a rate one level coarser, each with
// kPseudo pseudo-counts, so that an edit seen a few times is trusted a
// little and one never seen costs what its letters' rate says.
constexpr double kPseudo = 2.0;
// What each edit costs beside its learned rate: the pairs are all
// misspellings, so their rates are the rates of edits within a word known
// to hold one, and overstate how often a second edit comes with the first.
constexpr double kEditPenalty = 0.5;

// A replacement seen fewer times than this is taken for chance.
constexpr double kMinReplacements = 3;
// How much less than the edits of one letter a replacement must cost.
constexpr double kReplacementMargin = 0.5;
// A replacement's rate is its count over its letters' occurrences plus
// this many: a replacement of rare letters seen twice is not taken as
// nearly certain.
constexpr double kReplacementPseudo = 10;

double smoothed(double count, double total, double prior) {
  return (count + kPseudo * prior) / (total + kPseudo);
}

double costOf(double probability) { return -std::log(std::max(probability, 1e-30)) + kEditPenalty; }

// What the edits of one letter of `plain`, a model without replacements,
// charge for typing `typed` (alphabet indices) for `intended`, after a
// letter outside the alphabet.
double singleLetterCost(const ErrorCosts& plain, const std::u32string& intended,
                        const std::u32string& typed) {
  const ErrorCosts& costs = plain;
  const auto letterOf = [&](char32_t index) {
    return index == 0 ? char32_t{0} : costs.letters[index - 1];
  };
  std::u32string a(1, char32_t{0x10FFFF}), b(1, char32_t{0x10FFFF});
  for (char32_t i : intended) a.push_back(letterOf(i));
  for (char32_t j : typed) b.push_back(letterOf(j));
  AlignmentScratch scratch;
  return weightedDistance(plain, a, b, scratch);
}

// The edits of one plain optimal string alignment of `typed` to `intended`,
// as index pairs, chosen the same way every time: at each step back from the
// end, a match, then a transposition, a substitution, a deletion and an
// insertion, the first that lies on an optimal path.
struct Aligned {
  EditKind kind;
  uint8_t a, b;
  bool first;  // the edit touches the intended word's first letter
};

// One step of that alignment: intended letters [i, i + li) against typed
// letters [j, j + lj); a match is a step with `edit` false.
struct Step {
  bool edit;
  uint8_t i, li, j, lj;
};

void alignPair(const std::vector<uint8_t>& c, const std::u32string& cl,
               const std::vector<uint8_t>& t, const std::u32string& tl, std::vector<int>& d,
               std::vector<Aligned>& out, std::vector<Step>& steps) {
  const size_t n = c.size(), m = t.size(), w = m + 1;
  plainTable(cl, tl, d);
  out.clear();
  steps.clear();
  size_t i = n, j = m;
  auto step = [&](bool edit, size_t li, size_t lj) {
    i -= li, j -= lj;
    steps.push_back({edit, static_cast<uint8_t>(i), static_cast<uint8_t>(li),
                     static_cast<uint8_t>(j), static_cast<uint8_t>(lj)});
  };
  while (i > 0 || j > 0) {
    const int here = d[i * w + j];
    const uint8_t before = i >= 2 ? c[i - 2] : ErrorCosts::kStart;
    if (i > 0 && j > 0 && cl[i - 1] == tl[j - 1] && d[(i - 1) * w + j - 1] == here) {
      step(false, 1, 1);
    } else if (i >= 2 && j >= 2 && cl[i - 1] == tl[j - 2] && cl[i - 2] == tl[j - 1] &&
               cl[i - 1] != cl[i - 2] && d[(i - 2) * w + j - 2] + 1 == here) {
      out.push_back({EditKind::Transpose, c[i - 2], c[i - 1], i == 2});
      step(true, 2, 2);
    } else if (i > 0 && j > 0 && d[(i - 1) * w + j - 1] + 1 == here) {
      out.push_back({EditKind::Substitute, c[i - 1], t[j - 1], i == 1});
      step(true, 1, 1);
    } else if (i > 0 && d[(i - 1) * w + j] + 1 == here) {
      out.push_back({EditKind::Delete, before, c[i - 1], false});
      step(true, 1, 0);
    } else {
      out.push_back({EditKind::Insert, i > 0 ? c[i - 1] : ErrorCosts::kStart, t[j - 1], false});
      step(true, 0, 1);
    }
  }
  std::reverse(steps.begin(), steps.end());
}

// The replacements a pair's alignment shows: every run of its steps that
// holds an edit and covers one or two intended letters and one or two typed
// letters, two on at least one side. A run of one edit of a single letter
// beside a match is left out when the edit's kind already counts that
// context (a deletion or insertion after the letter before it), and so is
// a transposition alone.
void countReplacements(const std::vector<Step>& steps, const std::vector<uint8_t>& c,
                       const std::vector<uint8_t>& t, uint8_t other,
                       std::map<uint64_t, double>& counts, std::map<uint32_t, double>& sides) {
  for (size_t s = 0; s < steps.size(); ++s) {
    size_t li = 0, lj = 0, edits = 0;
    for (size_t e = s; e < steps.size(); ++e) {
      li += steps[e].li;
      lj += steps[e].lj;
      edits += steps[e].edit;
      if (li > kMaxReplaced || lj > kMaxReplaced) break;
      if (edits == 0 || li == 0 || lj == 0 || (li < 2 && lj < 2)) continue;
      if (e == s) continue;  // a transposition alone
      const bool contextOnly =
          e == s + 1 && !steps[s].edit && steps[e].edit && (steps[e].li == 0 || steps[e].lj == 0);
      if (contextOnly) continue;
      const size_t i = steps[s].i, j = steps[s].j;
      Replacement r{};
      bool outside = false;
      for (size_t k = 0; k < li; ++k) outside |= (r.from[k] = c[i + k]) == other;
      for (size_t k = 0; k < lj; ++k) outside |= (r.to[k] = t[j + k]) == other;
      if (!outside) counts[r.key()] += 1;
      if (!outside && li == 3) sides[Replacement::side(r.from, li)];
    }
  }
}

}  // namespace

ErrorCosts learnCosts(const std::vector<std::pair<std::u32string, std::u32string>>& pairs) {
  // The alphabet: the letters seen, the most frequent kMaxModelLetters of
  // them when there are more, ties by code point.
  std::map<char32_t, long> seen;
  for (const auto& [typed, intended] : pairs) {
    for (char32_t l : typed) ++seen[l];
    for (char32_t l : intended) ++seen[l];
  }
  std::vector<std::pair<long, char32_t>> byCount;
  for (const auto& [l, n] : seen) byCount.push_back({-n, l});
  std::sort(byCount.begin(), byCount.end());
  if (byCount.size() > static_cast<size_t>(kMaxModelLetters)) byCount.resize(kMaxModelLetters);
  std::vector<char32_t> alphabet;
  for (const auto& e : byCount) alphabet.push_back(e.second);
  std::sort(alphabet.begin(), alphabet.end());

  ErrorCosts model;
  model.reset(alphabet);
  const size_t w = model.width();
  // Occurrences in the corrections: of each letter (kStart: of words), and
  // of each letter after each letter or after the start.
  std::vector<double> unigram(w, 0), bigram(w * w, 0);
  std::vector<double> counts[kEditKinds];
  for (auto& c : counts) c.assign(w * w, 0);
  double firstEdits = 0, otherEdits = 0;
  std::vector<uint8_t> ci, ti;
  std::vector<int> scratch;
  std::vector<Aligned> edits;
  std::vector<Step> steps;
  std::map<uint64_t, double> replaced;
  std::map<uint32_t, double> triples;  // intended sides of three letters, and their occurrences
  for (const auto& [typed, intended] : pairs) {
    ci.resize(intended.size());
    ti.resize(typed.size());
    for (size_t i = 0; i < intended.size(); ++i) ci[i] = model.index(intended[i]);
    for (size_t j = 0; j < typed.size(); ++j) ti[j] = model.index(typed[j]);
    unigram[ErrorCosts::kStart] += 1;
    for (size_t i = 0; i < ci.size(); ++i) {
      unigram[ci[i]] += 1;
      bigram[(i > 0 ? ci[i - 1] : ErrorCosts::kStart) * w + ci[i]] += 1;
    }
    alignPair(ci, intended, ti, typed, scratch, edits, steps);
    countReplacements(steps, ci, ti, model.other(), replaced, triples);
    for (const Aligned& e : edits) {
      counts[kind(e.kind)][e.a * w + e.b] += 1;
      if (e.kind == EditKind::Substitute || e.kind == EditKind::Transpose)
        (e.first ? firstEdits : otherEdits) += 1;
    }
  }
  const double letters = std::max(1.0, [&] {
    double s = 0;
    for (size_t x = 1; x < w; ++x) s += unigram[x];
    return s;
  }());
  const double words = std::max(1.0, unigram[ErrorCosts::kStart]);
  const double alternatives = std::max<double>(1, static_cast<double>(w - 2));
  auto total = [&](EditKind k) {
    double s = 0;
    for (double v : counts[kind(k)]) s += v;
    return s;
  };
  // The coarsest rates: an edit of the kind per letter of the corrections
  // (an insertion per place between letters, a transposition per pair),
  // shared evenly among the letters it could be.
  // One edit of each kind is taken as seen, so that pairs without any
  // substitution (say) do not make substitutions impossible.
  const double subRate = (total(EditKind::Substitute) + 1) / (letters + 1) / alternatives;
  const double delRate = (total(EditKind::Delete) + 1) / (letters + 1);
  const double insRate = (total(EditKind::Insert) + 1) / (letters + words + 1) / alternatives;
  const double transRate = (total(EditKind::Transpose) + 1) / std::max(1.0, letters - words + 1);
  model.defaults[kind(EditKind::Substitute)] = quantize(costOf(subRate));
  model.defaults[kind(EditKind::Delete)] = quantize(costOf(delRate));
  model.defaults[kind(EditKind::Insert)] = quantize(costOf(insRate));
  model.defaults[kind(EditKind::Transpose)] = quantize(costOf(transRate));
  model.reset(alphabet);
  // A substitution or transposition of the first letter, against one
  // elsewhere: how much rarer per letter.
  const double firstRate = (firstEdits + 1) / (words + 1);
  const double otherRate = (otherEdits + 1) / (std::max(1.0, letters - words) + 1);
  model.firstLetter = quantize(std::max(0.0, std::log(otherRate / firstRate)));
  model.noError = 0;

  const uint8_t other = model.other();
  for (uint8_t x = 1; x < other; ++x) {
    // Per letter: how often it is substituted at all, deleted at all, and
    // how often each letter is inserted anywhere; each the coarser rate
    // for the pairs below.
    double subbed = 0, deleted = 0;
    for (size_t y = 0; y < w; ++y) {
      subbed += counts[kind(EditKind::Substitute)][x * w + y];
      deleted += counts[kind(EditKind::Delete)][y * w + x];
    }
    const double subOfX = smoothed(subbed, unigram[x], subRate * alternatives) / alternatives;
    const double delOfX = smoothed(deleted, unigram[x], delRate);
    for (uint8_t y = 1; y < other; ++y) {
      if (y != x)
        model.set(EditKind::Substitute, x, y,
                  quantize(costOf(smoothed(counts[kind(EditKind::Substitute)][x * w + y],
                                           unigram[x], subOfX))));
    }
    for (uint8_t before = 0; before < other; ++before) {
      model.set(EditKind::Delete, before, x,
                quantize(costOf(smoothed(counts[kind(EditKind::Delete)][before * w + x],
                                         bigram[before * w + x], delOfX))));
      if (before != ErrorCosts::kStart && before != x)
        model.set(EditKind::Transpose, before, x,
                  quantize(costOf(smoothed(counts[kind(EditKind::Transpose)][before * w + x],
                                           bigram[before * w + x], transRate))));
    }
  }
  for (uint8_t y = 1; y < other; ++y) {
    double inserted = 0;
    for (size_t before = 0; before < w; ++before)
      inserted += counts[kind(EditKind::Insert)][before * w + y];
    const double insOfY =
        smoothed(inserted, letters + words, insRate * alternatives) / alternatives;
    for (uint8_t before = 0; before < other; ++before)
      model.set(EditKind::Insert, before, y,
                quantize(costOf(smoothed(counts[kind(EditKind::Insert)][before * w + y],
                                         unigram[before], insOfY))));
  }
  // Replacements seen at least kMinReplacements times, each against how
  // often its intended letters occur in the corrections (for three letters,
  // counted in a second pass over the corrections, for those alone).
  if (!triples.empty()) {
    for (const auto& pair : pairs) {
      const std::u32string& intended = pair.second;
      ci.resize(intended.size());
      for (size_t i = 0; i < intended.size(); ++i) ci[i] = model.index(intended[i]);
      for (size_t i = 0; i + 3 <= ci.size(); ++i)
        if (auto it = triples.find(Replacement::side(ci.data() + i, 3)); it != triples.end())
          it->second += 1;
    }
  }
  model.finish();
  const ErrorCosts plain = model;  // the tables alone, before any replacement
  for (const auto& [key, n] : replaced) {
    if (n < kMinReplacements) continue;
    Replacement r{};
    for (size_t k = 0; k < kMaxReplaced; ++k) {
      r.from[k] = static_cast<uint8_t>(key >> (8 * k));
      r.to[k] = static_cast<uint8_t>(key >> (24 + 8 * k));
    }
    const size_t length = r.fromLength();
    const double occurrences = length == 1   ? unigram[r.from[0]]
                               : length == 2 ? bigram[r.from[0] * w + r.from[1]]
                                             : triples[Replacement::side(r.from, 3)];
    r.cost = quantize(costOf(n / (occurrences + kReplacementPseudo)));
    // Kept only when it costs clearly less than the edits of one letter
    // that make the same change (the first letter of `from` taken after a
    // letter the alphabet lacks, so that its context is the kinds'
    // defaults): one that costs about as much would lower few alignments,
    // and would slow every one.
    const std::u32string x(r.from, r.from + length);
    const std::u32string y(r.to, r.to + r.toLength());
    if (r.cost < singleLetterCost(plain, x, y) - kReplacementMargin)
      model.replacements.push_back(r);
  }
  // In the model file's order: by intended letters, then typed letters.
  auto order = [](const Replacement& r) {
    return std::tuple(r.from[0], r.from[1], r.from[2], r.to[0], r.to[1], r.to[2]);
  };
  std::sort(model.replacements.begin(), model.replacements.end(),
            [&](const Replacement& x, const Replacement& y) { return order(x) < order(y); });
  if (model.replacements.size() > kMaxModelEntries / 2)
    model.replacements.resize(kMaxModelEntries / 2);
  model.finish();
  return model;
}

std::u32string modelLetters(std::string_view word) {
  std::vector<char32_t> letters;
  queryLetters(word, letters);
  const LetterFold fold{true, false};
  std::u32string out;
  out.reserve(letters.size());
  for (char32_t c : letters) out.push_back(fold.of(c));
  return out;
}

namespace {

std::string sideRefusal(std::string_view side, const char* name) {
  if (side.empty()) return std::string("has an empty ") + name;
  if (side.find('\0') != std::string_view::npos)
    return std::string("has a zero byte in its ") + name;
  if (side.size() > static_cast<size_t>(kMaxWordLength))
    return std::string("has a ") + name + " longer than 1023 bytes";
  if (!isValidUtf8(side)) return std::string("has a ") + name + " that is not valid UTF-8";
  return "";
}

}  // namespace

std::string pairRefusal(std::string_view typed, std::string_view intended) {
  std::string why = sideRefusal(typed, "misspelling");
  return why.empty() ? sideRefusal(intended, "correction") : why;
}

bool parsePairList(std::string_view text,
                   std::vector<std::pair<std::u32string, std::u32string>>& pairs,
                   std::string& error) {
  size_t at = 0;
  long line = 0;
  while (at < text.size()) {
    // A line ends at LF, CR LF or a CR alone (the line ends of old Mac files).
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(at, end - at);
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    ++line;
    if (l.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string why;
    const size_t tab = l.find('\t');
    if (tab == std::string_view::npos)
      why = "has no tab between the misspelling and the correction";
    else if (l.find('\t', tab + 1) != std::string_view::npos)
      why = "has more than one tab";
    else
      why = pairRefusal(l.substr(0, tab), l.substr(tab + 1));
    if (!why.empty()) {
      error = std::to_string(line) + ": " + why;
      return false;
    }
    pairs.emplace_back(modelLetters(l.substr(0, tab)), modelLetters(l.substr(tab + 1)));
  }
  return true;
}

// The model file. Little-endian throughout.
//   0  8  magic "NWERRMOD"
//   8  4  version, 1
//  12  4  CRC-32 of the whole file, these four bytes taken as zero
//  16  4  letters in the alphabet, L (0 to 254)
//  20  4  entries, E
//  24 12  six costs: the defaults of substitute, delete, insert and
//         transpose, the first-letter cost and the cost of no error
//  36 4L  the letters, code points in ascending order
//  .. 10E entries: kind, six letter bytes, a zero byte, cost (16 bits),
//         ascending by kind and letter bytes. Kinds 1 to 4 are cells of
//         the tables, (a, b) in the first two letter bytes as ErrorCosts
//         says, the other four zero; a cell without an entry costs its
//         kind's default. Kind 5 is a replacement: three letter bytes of
//         intended letters, three of typed ones, each side ended early by
//         zeros
namespace {

constexpr char kMagic[8] = {'N', 'W', 'E', 'R', 'R', 'M', 'O', 'D'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 36;
constexpr size_t kEntryBytes = 10;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
uint16_t get16(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                               static_cast<unsigned char>(in[at + 1]) << 8);
}
uint32_t get32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(k)]);
  return v;
}

std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

}  // namespace

std::string modelFileBytes(const ErrorCosts& costs) {
  std::string entries;
  uint32_t count = 0;
  const size_t w = costs.width();
  const uint8_t other = costs.other();
  for (int k = 0; k < kEditKinds; ++k) {
    const uint16_t fallback = costUnits(costs.defaults[k]);
    for (uint8_t a = 0; a < other; ++a)
      for (uint8_t b = 1; b < other; ++b) {
        const uint16_t units = costUnits(costs.table[k][a * w + b]);
        const bool unused = (k == kind(EditKind::Substitute) || k == kind(EditKind::Transpose)) &&
                            (a == ErrorCosts::kStart || a == b);
        if (units == fallback || unused) continue;
        for (const int v : {k + 1, int{a}, int{b}, 0, 0, 0, 0, 0})
          entries.push_back(static_cast<char>(v));
        put16(entries, units);
        ++count;
      }
  }
  for (const Replacement& r : costs.replacements) {
    entries.push_back(static_cast<char>(EditKind::Replace));
    for (const uint8_t l : r.from) entries.push_back(static_cast<char>(l));
    for (const uint8_t l : r.to) entries.push_back(static_cast<char>(l));
    entries.push_back(0);
    put16(entries, costUnits(r.cost));
    ++count;
  }
  std::string out(kMagic, sizeof kMagic);
  put32(out, kVersion);
  put32(out, 0);  // the checksum, filled in below
  put32(out, static_cast<uint32_t>(costs.letters.size()));
  put32(out, count);
  for (float d : costs.defaults) put16(out, costUnits(d));
  put16(out, costUnits(costs.firstLetter));
  put16(out, costUnits(costs.noError));
  for (char32_t l : costs.letters) put32(out, static_cast<uint32_t>(l));
  out += entries;
  const uint32_t sum = crc32(out);
  for (int s = 0; s < 4; ++s)
    out[12 + static_cast<size_t>(s)] = static_cast<char>((sum >> (8 * s)) & 0xFF);
  return out;
}

bool readModelFile(std::string_view bytes, ErrorCosts& costs, std::string& error) {
  if (bytes.size() < kHeaderBytes) {
    error = "file is " + std::to_string(bytes.size()) + " bytes, shorter than the " +
            std::to_string(kHeaderBytes) + "-byte header";
    return false;
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    error = "not an error model (no NWERRMOD magic)";
    return false;
  }
  if (const uint32_t v = get32(bytes, 8); v != kVersion) {
    error = "version " + std::to_string(v) + " is not 1";
    return false;
  }
  const uint32_t letterCount = get32(bytes, 16);
  const uint32_t entryCount = get32(bytes, 20);
  if (entryCount > kMaxModelEntries) {
    error = "entry count " + std::to_string(entryCount) + " is above " +
            std::to_string(kMaxModelEntries);
    return false;
  }
  if (letterCount > static_cast<uint32_t>(kMaxModelLetters)) {
    error = "letter count " + std::to_string(letterCount) + " is above 254";
    return false;
  }
  const uint64_t expected = kHeaderBytes + 4ull * letterCount + uint64_t{kEntryBytes} * entryCount;
  if (bytes.size() != expected) {
    error = "file is " + std::to_string(bytes.size()) + " bytes, its header says " +
            std::to_string(expected);
    return false;
  }
  std::string copy(bytes);
  std::memset(copy.data() + 12, 0, 4);
  if (const uint32_t sum = crc32(copy), stored = get32(bytes, 12); sum != stored) {
    error = "checksum " + hex(stored, 8) + " does not match the bytes' " + hex(sum, 8);
    return false;
  }
  ErrorCosts c;
  for (int k = 0; k < kEditKinds; ++k)
    c.defaults[k] = get16(bytes, 24 + 2 * static_cast<size_t>(k)) / static_cast<float>(kCostUnit);
  c.firstLetter = get16(bytes, 32) / static_cast<float>(kCostUnit);
  c.noError = get16(bytes, 34) / static_cast<float>(kCostUnit);
  std::vector<char32_t> letters;
  for (uint32_t i = 0; i < letterCount; ++i) {
    const uint32_t l = get32(bytes, kHeaderBytes + 4 * size_t{i});
    if (l == 0 || l > 0x10FFFF || (l >= 0xD800 && l <= 0xDFFF)) {
      error = "letter " + std::to_string(i) + " is " + hex(l, 4) + ", not a code point above 0";
      return false;
    }
    if (!letters.empty() && l <= letters.back()) {
      error = "letter " + std::to_string(i) + " (U+" + hex(l, 4) + ") is not above the one before";
      return false;
    }
    letters.push_back(static_cast<char32_t>(l));
  }
  c.reset(std::move(letters));
  const size_t start = kHeaderBytes + 4 * size_t{letterCount};
  uint64_t previous = 0;
  for (uint32_t e = 0; e < entryCount; ++e) {
    const size_t at = start + kEntryBytes * e;
    unsigned char f[8];
    for (size_t k = 0; k < 8; ++k) f[k] = static_cast<unsigned char>(bytes[at + k]);
    const unsigned k = f[0], a = f[1], b = f[2];
    const float cost = get16(bytes, at + 8) / static_cast<float>(kCostUnit);
    const std::string which = "entry " + std::to_string(e) + ": ";
    auto refuse = [&](const std::string& why) {
      error = which + why;
      return false;
    };
    if (k < 1 || k > 5) return refuse("kind " + std::to_string(k) + " is not 1 to 5");
    for (size_t l = 1; l <= 6; ++l)
      if (f[l] > letterCount)
        return refuse("letter index " + std::to_string(f[l]) + " is above the letter count " +
                      std::to_string(letterCount));
    if (f[7] != 0) return refuse("byte 7 is not zero");
    uint64_t key = 0;
    for (size_t l = 0; l < 7; ++l) key = key << 8 | f[l];
    if (e > 0 && key <= previous)
      return refuse("not after the entry before in (kind, letters) order");
    previous = key;
    const auto editKind = static_cast<EditKind>(k);
    if (editKind == EditKind::Replace) {
      Replacement r{{f[1], f[2], f[3]}, {f[4], f[5], f[6]}, cost};
      // Each side: letters, then zeros to its end.
      for (const uint8_t* side : {r.from, r.to}) {
        if (side[0] == 0) return refuse("a replacement with no letter on one side");
        if (side[1] == 0 && side[2] != 0) return refuse("a replacement with a gap in one side");
      }
      if (r.fromLength() == 1 && r.toLength() == 1)
        return refuse("a replacement of one letter by one");
      if (std::equal(r.from, r.from + 3, r.to))
        return refuse("a replacement of letters by themselves");
      c.replacements.push_back(r);
      continue;
    }
    if ((f[3] | f[4] | f[5] | f[6]) != 0)
      return refuse("letter bytes 3 to 6 of an edit of one letter are not zero");
    if (b == 0) return refuse("letter index 0 (the start) as the edit's letter");
    if (a == 0 && (editKind == EditKind::Substitute || editKind == EditKind::Transpose))
      return refuse("only a deletion or insertion has the start as its context");
    if (a == b && (editKind == EditKind::Substitute || editKind == EditKind::Transpose))
      return refuse(std::string("a letter ") +
                    (editKind == EditKind::Substitute ? "substituted" : "transposed") +
                    " with itself");
    c.set(editKind, static_cast<uint8_t>(a), static_cast<uint8_t>(b), cost);
  }
  c.finish();
  costs = std::move(c);
  return true;
}

}  // namespace nearword::detail
