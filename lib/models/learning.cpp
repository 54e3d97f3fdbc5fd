// Learning an error model from pairs of (misspelling, correction): the
// pairs' letters and checks, their alignments counted and smoothed into costs.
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

namespace {

using Pairs = std::vector<std::pair<std::u32string, std::u32string>>;

// The alphabet: the letters seen, the most frequent kMaxModelLetters of
// them when there are more, ties by code point; ascending.
std::vector<char32_t> learnedAlphabet(const Pairs& pairs) {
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
  return alphabet;
}

// What the pairs' alignments count, by the alphabet's indices (w of them).
struct PairCounts {
  // Occurrences in the corrections: of each letter (kStart: of words), and
  // of each letter after each letter or after the start.
  std::vector<double> unigram, bigram;
  std::vector<double> edits[kEditKinds];  // by kind, cell (a, b) at a * w + b
  double firstEdits = 0, otherEdits = 0;  // substitutions and transpositions
  std::map<uint64_t, double> replaced;
  std::map<uint32_t, double> triples;  // intended sides of three letters, and their occurrences
  double letters = 1, words = 1;       // of the corrections, at least 1

  double total(EditKind k) const {
    double s = 0;
    for (double v : edits[kind(k)]) s += v;
    return s;
  }
};

// Every pair aligned and counted under `model`'s alphabet.
PairCounts countPairs(const Pairs& pairs, const ErrorCosts& model) {
  const size_t w = model.width();
  PairCounts n;
  n.unigram.assign(w, 0);
  n.bigram.assign(w * w, 0);
  for (auto& c : n.edits) c.assign(w * w, 0);
  std::vector<uint8_t> ci, ti;
  std::vector<int> scratch;
  std::vector<Aligned> edits;
  std::vector<Step> steps;
  for (const auto& [typed, intended] : pairs) {
    ci.resize(intended.size());
    ti.resize(typed.size());
    for (size_t i = 0; i < intended.size(); ++i) ci[i] = model.index(intended[i]);
    for (size_t j = 0; j < typed.size(); ++j) ti[j] = model.index(typed[j]);
    n.unigram[ErrorCosts::kStart] += 1;
    for (size_t i = 0; i < ci.size(); ++i) {
      n.unigram[ci[i]] += 1;
      n.bigram[(i > 0 ? ci[i - 1] : ErrorCosts::kStart) * w + ci[i]] += 1;
    }
    alignPair(ci, intended, ti, typed, scratch, edits, steps);
    countReplacements(steps, ci, ti, model.other(), n.replaced, n.triples);
    for (const Aligned& e : edits) {
      n.edits[kind(e.kind)][e.a * w + e.b] += 1;
      if (e.kind == EditKind::Substitute || e.kind == EditKind::Transpose)
        (e.first ? n.firstEdits : n.otherEdits) += 1;
    }
  }
  double letters = 0;
  for (size_t x = 1; x < w; ++x) letters += n.unigram[x];
  n.letters = std::max(1.0, letters);
  n.words = std::max(1.0, n.unigram[ErrorCosts::kStart]);
  return n;
}

// The coarsest rate of each kind: an edit of the kind per letter of the
// corrections (an insertion per place between letters, a transposition per
// pair), shared evenly among the letters it could be. One edit of each kind
// is taken as seen, so that pairs without any substitution (say) do not
// make substitutions impossible.
struct KindRates {
  double alternatives, sub, del, ins, trans;
};

KindRates kindRates(const PairCounts& n, size_t w) {
  KindRates r{};
  r.alternatives = std::max<double>(1, static_cast<double>(w - 2));
  r.sub = (n.total(EditKind::Substitute) + 1) / (n.letters + 1) / r.alternatives;
  r.del = (n.total(EditKind::Delete) + 1) / (n.letters + 1);
  r.ins = (n.total(EditKind::Insert) + 1) / (n.letters + n.words + 1) / r.alternatives;
  r.trans = (n.total(EditKind::Transpose) + 1) / std::max(1.0, n.letters - n.words + 1);
  return r;
}

// The kinds' defaults, and what an edit of the first letter costs more.
void setKindCosts(const PairCounts& n, const KindRates& r, const std::vector<char32_t>& alphabet,
                  ErrorCosts& model) {
  model.defaults[kind(EditKind::Substitute)] = quantize(costOf(r.sub));
  model.defaults[kind(EditKind::Delete)] = quantize(costOf(r.del));
  model.defaults[kind(EditKind::Insert)] = quantize(costOf(r.ins));
  model.defaults[kind(EditKind::Transpose)] = quantize(costOf(r.trans));
  model.reset(alphabet);
  // A substitution or transposition of the first letter, against one
  // elsewhere: how much rarer per letter.
  const double firstRate = (n.firstEdits + 1) / (n.words + 1);
  const double otherRate = (n.otherEdits + 1) / (std::max(1.0, n.letters - n.words) + 1);
  model.firstLetter = quantize(std::max(0.0, std::log(otherRate / firstRate)));
  model.noError = 0;
}

// Each cell of the tables, smoothed towards its letter's rate.
void setCellCosts(const PairCounts& n, const KindRates& r, ErrorCosts& model) {
  const size_t w = model.width();
  const uint8_t other = model.other();
  const std::vector<double>& sub = n.edits[kind(EditKind::Substitute)];
  const std::vector<double>& del = n.edits[kind(EditKind::Delete)];
  const std::vector<double>& ins = n.edits[kind(EditKind::Insert)];
  const std::vector<double>& trans = n.edits[kind(EditKind::Transpose)];
  for (uint8_t x = 1; x < other; ++x) {
    // Per letter: how often it is substituted at all, deleted at all, and
    // how often each letter is inserted anywhere; each the coarser rate
    // for the pairs below.
    double subbed = 0, deleted = 0;
    for (size_t y = 0; y < w; ++y) {
      subbed += sub[x * w + y];
      deleted += del[y * w + x];
    }
    const double subOfX = smoothed(subbed, n.unigram[x], r.sub * r.alternatives) / r.alternatives;
    const double delOfX = smoothed(deleted, n.unigram[x], r.del);
    for (uint8_t y = 1; y < other; ++y) {
      if (y != x)
        model.set(EditKind::Substitute, x, y,
                  quantize(costOf(smoothed(sub[x * w + y], n.unigram[x], subOfX))));
    }
    for (uint8_t before = 0; before < other; ++before) {
      model.set(EditKind::Delete, before, x,
                quantize(costOf(smoothed(del[before * w + x], n.bigram[before * w + x], delOfX))));
      if (before != ErrorCosts::kStart && before != x)
        model.set(
            EditKind::Transpose, before, x,
            quantize(costOf(smoothed(trans[before * w + x], n.bigram[before * w + x], r.trans))));
    }
  }
  for (uint8_t y = 1; y < other; ++y) {
    double inserted = 0;
    for (size_t before = 0; before < w; ++before) inserted += ins[before * w + y];
    const double insOfY =
        smoothed(inserted, n.letters + n.words, r.ins * r.alternatives) / r.alternatives;
    for (uint8_t before = 0; before < other; ++before)
      model.set(EditKind::Insert, before, y,
                quantize(costOf(smoothed(ins[before * w + y], n.unigram[before], insOfY))));
  }
}

// How often each intended side of three letters that a replacement holds
// occurs in the corrections: a second pass over them, for those alone.
void countTriples(const Pairs& pairs, const ErrorCosts& model, PairCounts& n) {
  if (n.triples.empty()) return;
  std::vector<uint8_t> ci;
  for (const auto& pair : pairs) {
    const std::u32string& intended = pair.second;
    ci.resize(intended.size());
    for (size_t i = 0; i < intended.size(); ++i) ci[i] = model.index(intended[i]);
    for (size_t i = 0; i + 3 <= ci.size(); ++i)
      if (auto it = n.triples.find(Replacement::side(ci.data() + i, 3)); it != n.triples.end())
        it->second += 1;
  }
}

// The replacements seen at least kMinReplacements times, each against how
// often its intended letters occur in the corrections, kept when they cost
// clearly less than the edits of one letter that make the same change; in
// the model file's order, by intended letters, then typed letters.
void addReplacements(PairCounts& n, ErrorCosts& model) {
  const size_t w = model.width();
  const ErrorCosts plain = model;  // the tables alone, before any replacement
  for (const auto& [key, count] : n.replaced) {
    if (count < kMinReplacements) continue;
    Replacement r{};
    for (size_t k = 0; k < kMaxReplaced; ++k) {
      r.from[k] = static_cast<uint8_t>(key >> (8 * k));
      r.to[k] = static_cast<uint8_t>(key >> (24 + 8 * k));
    }
    const size_t length = r.fromLength();
    const double occurrences = length == 1   ? n.unigram[r.from[0]]
                               : length == 2 ? n.bigram[r.from[0] * w + r.from[1]]
                                             : n.triples[Replacement::side(r.from, 3)];
    r.cost = quantize(costOf(count / (occurrences + kReplacementPseudo)));
    // The first letter of `from` is taken after a letter the alphabet
    // lacks, so that its context is the kinds' defaults: a replacement
    // that costs about as much would lower few alignments, and would slow
    // every one.
    const std::u32string x(r.from, r.from + length);
    const std::u32string y(r.to, r.to + r.toLength());
    if (r.cost < singleLetterCost(plain, x, y) - kReplacementMargin)
      model.replacements.push_back(r);
  }
  auto order = [](const Replacement& r) {
    return std::tuple(r.from[0], r.from[1], r.from[2], r.to[0], r.to[1], r.to[2]);
  };
  std::sort(model.replacements.begin(), model.replacements.end(),
            [&](const Replacement& x, const Replacement& y) { return order(x) < order(y); });
  if (model.replacements.size() > kMaxModelEntries / 2)
    model.replacements.resize(kMaxModelEntries / 2);
}

}  // namespace

ErrorCosts learnCosts(const Pairs& pairs) {
  const std::vector<char32_t> alphabet = learnedAlphabet(pairs);
  ErrorCosts model;
  model.reset(alphabet);
  PairCounts counts = countPairs(pairs, model);
  const KindRates rates = kindRates(counts, model.width());
  setKindCosts(counts, rates, alphabet, model);
  setCellCosts(counts, rates, model);
  countTriples(pairs, model, counts);
  model.finish();
  addReplacements(counts, model);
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

Refusal sideRefusal(std::string_view side, const char* name) {
  if (side.empty()) return std::string("has an empty ") + name;
  if (side.find('\0') != std::string_view::npos)
    return std::string("has a zero byte in its ") + name;
  if (side.size() > static_cast<size_t>(kMaxWordLength))
    return std::string("has a ") + name + " longer than 1023 bytes";
  if (!isValidUtf8(side)) return std::string("has a ") + name + " that is not valid UTF-8";
  return std::nullopt;
}

}  // namespace

Refusal pairRefusal(std::string_view typed, std::string_view intended) {
  Refusal why = sideRefusal(typed, "misspelling");
  return why ? why : sideRefusal(intended, "correction");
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
    Refusal why;
    const size_t tab = l.find('\t');
    if (tab == std::string_view::npos)
      why = "has no tab between the misspelling and the correction";
    else if (l.find('\t', tab + 1) != std::string_view::npos)
      why = "has more than one tab";
    else
      why = pairRefusal(l.substr(0, tab), l.substr(tab + 1));
    if (why) {
      error = std::to_string(line) + ": " + *why;
      return false;
    }
    pairs.emplace_back(modelLetters(l.substr(0, tab)), modelLetters(l.substr(tab + 1)));
  }
  return true;
}

}  // namespace nearword::detail
