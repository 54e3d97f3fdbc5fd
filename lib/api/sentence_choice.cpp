#include "sentence_choice.h"

#include <cmath>

namespace nearword::detail {

namespace {

// The dictionary's stand-in for how likely a sentence ends after a word:
// one word in about twenty ends one.
const double kEndFallback = std::log(1.0 / 20);

std::optional<uint32_t> lastWord(const Candidate& c) { return c.ids[c.words - 1]; }

// The log probability of c's words after `before` (a candidate of the slot
// before, or none), as the link between them says, with c's own pair.
double linkScore(const Candidate* before, Link link, const Candidate& c, const PairModel& model) {
  double score = 0;
  std::optional<uint32_t> first;
  if (link == Link::kSentence || before == nullptr) {
    if (before != nullptr)
      score += model.logProbability(lastWord(*before), kSentenceEnd, kEndFallback);
    first = kSentenceStart;
  } else if (link == Link::kChained) {
    first = lastWord(*before);
  }
  score += model.logProbability(first, c.ids[0], c.fallbacks[0]);
  if (c.words == 2) score += model.logProbability(c.ids[0], c.ids[1], c.fallbacks[1]);
  return score;
}

double endScore(const Candidate& c, const PairModel& model) {
  return model.logProbability(lastWord(c), kSentenceEnd, kEndFallback);
}

}  // namespace

std::vector<size_t> bestPath(const std::vector<Slot>& slots, const PairModel& model) {
  std::vector<size_t> path(slots.size(), 0);
  if (slots.empty()) return path;
  // best[s][c]: the best score of a path that ends with candidate c of
  // slot s; from[s][c] the candidate of slot s - 1 on it.
  std::vector<std::vector<double>> best(slots.size());
  std::vector<std::vector<size_t>> from(slots.size());
  for (size_t s = 0; s < slots.size(); ++s) {
    const std::vector<Candidate>& here = slots[s].candidates;
    best[s].assign(here.size(), -HUGE_VAL);
    from[s].assign(here.size(), 0);
    for (size_t c = 0; c < here.size(); ++c) {
      if (s == 0) {
        best[s][c] =
            here[c].emission + kContextWeight * linkScore(nullptr, Link::kSentence, here[c], model);
        continue;
      }
      const std::vector<Candidate>& before = slots[s - 1].candidates;
      for (size_t b = 0; b < before.size(); ++b) {
        const double score = best[s - 1][b] + here[c].emission +
                             kContextWeight * linkScore(&before[b], slots[s].link, here[c], model);
        if (score > best[s][c]) {
          best[s][c] = score;
          from[s][c] = b;
        }
      }
    }
  }
  const size_t last = slots.size() - 1;
  double top = -HUGE_VAL;
  for (size_t c = 0; c < slots[last].candidates.size(); ++c) {
    const double score =
        best[last][c] + kContextWeight * endScore(slots[last].candidates[c], model);
    if (score > top) {
      top = score;
      path[last] = c;
    }
  }
  for (size_t s = last; s > 0; --s) path[s - 1] = from[s][path[s]];
  return path;
}

double localScore(const std::vector<Slot>& slots, const std::vector<size_t>& path, size_t s,
                  size_t c, const PairModel& model) {
  const Candidate& here = slots[s].candidates[c];
  const Candidate* before = s > 0 ? &slots[s - 1].candidates[path[s - 1]] : nullptr;
  double score = here.emission + kContextWeight * linkScore(before, slots[s].link, here, model);
  if (s + 1 < slots.size()) {
    const Slot& next = slots[s + 1];
    score += kContextWeight * linkScore(&here, next.link, next.candidates[path[s + 1]], model);
  } else {
    score += kContextWeight * endScore(here, model);
  }
  return score;
}

}  // namespace nearword::detail
