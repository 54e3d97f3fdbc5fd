// An error model: what each edit costs when a word is mistyped, and the
// weighted optimal string alignment distance those costs give. Costs are in
// nats (the negative natural log of how likely the edit is), so that a
// typing's cost and a word's log frequency add up to a score.
//
// The model knows an alphabet of up to kMaxModelLetters letters. Costs are
// kept per pair of them: a substitution per (intended, typed) letter, a
// deletion per intended letter and the intended letter before it, an
// insertion per typed letter and the intended letter before it, a
// transposition per intended pair. "Before the first letter" is a context
// of its own, kStart. A letter outside the alphabet, and any pair the model
// has no entry for, costs its kind's default.
//
// Beside those, a model may hold replacements of up to three letters by up
// to three others (ph typed as f, a typed as ei, ent typed as ant): each a
// single step of the alignment at its own cost, for the misspellings that
// edits of one letter describe badly.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nearword::detail {

constexpr int kMaxModelLetters = 254;
// The most entries a model file may hold, and so its largest size.
constexpr uint32_t kMaxModelEntries = 1u << 22;
constexpr size_t kMaxModelBytes = 36 + 4 * size_t{kMaxModelLetters} + 10 * size_t{kMaxModelEntries};

// Edit kinds, as the model file numbers them.
enum class EditKind : uint8_t {
  Substitute = 1,
  Delete = 2,
  Insert = 3,
  Transpose = 4,
  Replace = 5
};
constexpr int kEditKinds = 4;  // the kinds of one letter, each with a table

// A replacement: intended letters `from` by typed letters `to`, alphabet
// indices, each side one to kMaxReplaced letters ended early by a 0; more
// than one letter on at least one side.
constexpr size_t kMaxReplaced = 3;
struct Replacement {
  uint8_t from[kMaxReplaced];
  uint8_t to[kMaxReplaced];
  float cost;

  // A side as 24 bits, its first letter lowest; a replacement as 48: `from`
  // then `to`.
  static uint32_t side(const uint8_t* letters, size_t n) {
    uint32_t k = 0;
    for (size_t i = 0; i < n; ++i) k |= uint32_t{letters[i]} << (8 * i);
    return k;
  }
  uint64_t key() const {
    return uint64_t{side(from, kMaxReplaced)} | uint64_t{side(to, kMaxReplaced)} << 24;
  }
  size_t fromLength() const { return from[2] ? 3 : from[1] ? 2 : 1; }
  size_t toLength() const { return to[2] ? 3 : to[1] ? 2 : 1; }
};

struct ErrorCosts {
  // Index 0 is kStart (the context before the first letter), 1 to
  // letters.size() the alphabet in ascending order, and the last,
  // letters.size() + 1, any letter outside it.
  static constexpr uint8_t kStart = 0;

  std::vector<char32_t> letters;    // ascending, at most kMaxModelLetters
  float defaults[kEditKinds] = {};  // by EditKind - 1
  float firstLetter = 0;            // added to a substitution or transposition of the first letter
  float noError = 0;                // the cost of a word typed as it is

  // Square tables of side width(), one per kind, by [a * width() + b]: a is
  // the intended letter (substitute, transpose: the first of the pair) or
  // the letter before (delete, insert); b the typed letter (substitute,
  // insert), the intended letter (delete) or the second of the pair.
  std::vector<float> table[kEditKinds];
  // Ascending by key(), each key once.
  std::vector<Replacement> replacements;
  // The cheapest single step of an alignment that makes k plain edits
  // (index k, 1 to kMaxReplaced): an edit of one letter for 1, else a
  // replacement; +infinity when there is none.
  float cheapestStep[kMaxReplaced + 1] = {};
  float minEdit = 0;  // the cheapest step per plain edit that it makes
  // The least an alignment of d plain edits whose intended word has c
  // letters more than the typed one can cost, for d and |c| up to
  // kBoundEdits: by [d * (2 kBoundEdits + 1) + c + kBoundEdits].
  static constexpr int kBoundEdits = 16;
  std::vector<float> bound;

  // Made by finish() from the replacements: the replacements again, in
  // order of their typed sides, and an open-addressing table from each
  // typed side (24 bits, 0 for an empty slot) to its run of them, so that
  // the replacements that can end at a typed letter are found at once.
  std::vector<Replacement> byTyped;
  std::vector<uint32_t> typedSides;
  std::vector<uint32_t> typedRuns;  // per slot: the run's first index, and its end
  static size_t slotOf(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  // The replacements whose typed side is `side`: byTyped[*begin, *end).
  void typedRun(uint32_t side, uint32_t& begin, uint32_t& end) const {
    begin = end = 0;
    if (typedSides.empty()) return;
    const size_t mask = typedSides.size() - 1;
    for (size_t at = slotOf(side, mask); typedSides[at] != 0; at = (at + 1) & mask)
      if (typedSides[at] == side) {
        begin = typedRuns[2 * at];
        end = typedRuns[2 * at + 1];
        return;
      }
  }

  size_t width() const { return letters.size() + 2; }
  uint8_t other() const { return static_cast<uint8_t>(letters.size() + 1); }

  // Fills every table with its kind's default; entries are then set with set().
  void reset(std::vector<char32_t> alphabet);
  void set(EditKind kind, uint8_t a, uint8_t b, float cost) {
    table[static_cast<int>(kind) - 1][a * width() + b] = cost;
  }
  float cost(EditKind kind, uint8_t a, uint8_t b) const {
    return table[static_cast<int>(kind) - 1][a * width() + b];
  }
  // Sets minEdit and the replacement lookup from the tables, defaults and
  // replacements; called once they are filled.
  void finish();

  // The index of a letter: 1 + its place in the alphabet, or other().
  uint8_t index(char32_t c) const;
};

// The cost of typing `typed` for `intended` under `costs`: the cheapest
// optimal string alignment of the two (substitutions, insertions, deletions
// and transpositions of adjacent letters, transposed letters not edited
// again), each edit at its cost, equal letters free; costs.noError when the
// two are equal. `scratch` is reused between calls.
//
// The scratch also holds, for the typed word of the last call, the
// replacements that can end at each of its letters, by intended side: the
// candidates of one query share the typed word, and a look into that small
// table costs far less than one into the model's.
struct AlignmentScratch {
  std::vector<uint8_t> a, b;
  std::vector<float> rows;
  const ErrorCosts* model = nullptr;  // what the table below is of
  std::u32string typed;
  std::vector<uint32_t> sides;    // intended sides, open addressing; 0 empty
  std::vector<uint32_t> offsets;  // per slot: into costs
  std::vector<float> costs;       // per side: 3 (m + 1) costs, -1 for none
  size_t used = 0;
};
//
// With `stopAbove`, the alignment stops as soon as every path has cost more
// than it, and returns what the cheapest of them had cost by then: a value
// above `stopAbove` and at most the full cost.
double weightedDistance(const ErrorCosts& costs, std::u32string_view intended,
                        std::u32string_view typed, AlignmentScratch& scratch,
                        double stopAbove = HUGE_VAL);

// The least `costs` can charge for an alignment of `edits` plain edits of an
// intended word `lengthChange` letters longer than the typed one: the
// cheapest steps that make at least that many edits and that change.
double leastCost(const ErrorCosts& costs, int edits, int lengthChange);

// The model that needs no data: costs from what is known of typing on a
// keyboard of the layout `keyboard` (ErrorModel::Keyboard's value), over its
// letters.
ErrorCosts builtinCosts(int keyboard);

// A model learned from pairs of (misspelling, correction), letters already
// folded as the learner wants them: each pair aligned by plain optimal
// string alignment, its edits counted, and the counts smoothed into costs
// against how often the letters occur in the corrections. Deterministic.
ErrorCosts learnCosts(const std::vector<std::pair<std::u32string, std::u32string>>& pairs);

// A word as a model takes it: its NFC letters (queryLetters), case folded.
std::u32string modelLetters(std::string_view word);

// Why something read is refused, or nothing when it is taken.
using Refusal = std::optional<std::string>;

// Why a pair of (misspelling, correction) cannot be learned from, or
// nothing: a side that is empty, holds a zero byte, is longer than 1023
// bytes or is not valid UTF-8.
Refusal pairRefusal(std::string_view typed, std::string_view intended);

// The pairs of a list of misspellings: one pair a line, the misspelling
// and its correction separated by one tab; a line's end may be CR LF, and
// blank lines are skipped. False at the first refused line, with `error`
// "LINE: WHAT".
bool parsePairList(std::string_view text,
                   std::vector<std::pair<std::u32string, std::u32string>>& pairs,
                   std::string& error);

// The model file's bytes for `costs`, and the costs read back from them.
// readModelFile returns false with `error` saying what is wrong.
std::string modelFileBytes(const ErrorCosts& costs);
bool readModelFile(std::string_view bytes, ErrorCosts& costs, std::string& error);

// The plain optimal string alignment distance of two short strings.
int plainDistance(std::u32string_view x, std::u32string_view y);

}  // namespace nearword::detail
