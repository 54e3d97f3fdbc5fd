// The words of a text chosen together: for each word of a run of text, its
// candidates (itself, its changes), and the path through them that the
// context model, the typing and the priors make likeliest (Viterbi).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context_model.h"

namespace nearword::detail {

// One reading of a typed word: one word, or two for a split.
struct Candidate {
  std::string text;                // as it would stand in the text
  std::optional<uint32_t> ids[2];  // its words in the model, or none
  double lowers[2] = {0, 0};       // their lower-order probabilities (PairModel)
  int words = 1;                   // 1, or 2 for a split
  double emission = 0;             // the typing's log probability, and priors
  bool original = false;           // the word as it was typed
};

// How a word's slot follows the one before it.
enum class Link {
  kChained,   // the next word of the same sentence
  kSentence,  // the first word of a new sentence (the one before ended one)
  kBroken,    // after a number or a mark: no pair with the word before
};

struct Slot {
  std::vector<Candidate> candidates;  // the first is the word as typed
  Link link = Link::kChained;
  bool endsSentence = false;  // a mark that ends a sentence follows
};

// The weight of the model's log probabilities against the typing's.
constexpr double kContextWeight = 1.0;

// The index of the candidate chosen for each slot: the path that maximises
// the sum of each candidate's emission and kContextWeight times the log
// probability of its words after those before it, a sentence's end
// included; ties go to the earlier candidate. Work: the squares of the
// candidates per slot, summed over the slots.
std::vector<size_t> bestPath(const std::vector<Slot>& slots, const PairModel& model);

// What the candidate c of slot s adds to a path between the chosen words
// of the slots beside it: its emission and the log probabilities of its
// words' pairs with theirs. Differences of it rank a slot's candidates.
double localScore(const std::vector<Slot>& slots, const std::vector<size_t>& path, size_t s,
                  size_t c, const PairModel& model);

}  // namespace nearword::detail
