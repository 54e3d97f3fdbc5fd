#include "sentence_choice.h"

#include <cmath>

namespace nearword::detail {

namespace {

// The dictionary's stand-in for how likely a sentence ends after a word:
// one word in about twenty ends one.
const double kEndFallback = std::log(1.0 / 20);

std::optional<uint32_t> lastWord(const Candidate& c) { return c.ids[c.words - 1]; }

// The parts of the log probability of a path's words that belong to one
// candidate alone: its own pair (a split's), the start of a sentence before
// it or after a break, and the end of a sentence after it.
struct CandidateTerms {
  double own = 0;         // a split's pair
  double afterStart = 0;  // its first word after a sentence's start
  double afterBreak = 0;  // its first word after no word
  double end = 0;         // a sentence's end after it
};

CandidateTerms termsOf(const Candidate& c, const PairModel& model, double endLower) {
  CandidateTerms t;
  if (c.words == 2) t.own = model.logProbability(c.ids[0], c.ids[1], c.lowers[1]);
  t.afterStart = model.logProbability(kSentenceStart, c.ids[0], c.lowers[0]);
  t.afterBreak = model.logProbability(std::nullopt, c.ids[0], c.lowers[0]);
  t.end = model.logProbability(lastWord(c), kSentenceEnd, endLower);
  return t;
}

// The log probability of candidate c's words after candidate b of the
// slot before (or none), as the link between them says.
double linkScore(const Candidate* b, const CandidateTerms* bTerms, Link link, const Candidate& c,
                 const CandidateTerms& cTerms, const PairModel& model) {
  if (b == nullptr)
    return (link == Link::kSentence ? cTerms.afterStart : cTerms.afterBreak) + cTerms.own;
  switch (link) {
    case Link::kSentence: return bTerms->end + cTerms.afterStart + cTerms.own;
    case Link::kBroken: return cTerms.afterBreak + cTerms.own;
    case Link::kChained: break;
  }
  return model.logProbability(lastWord(*b), c.ids[0], c.lowers[0]) + cTerms.own;
}

std::vector<std::vector<CandidateTerms>> termsOfSlots(const std::vector<Slot>& slots,
                                                      const PairModel& model) {
  const double endLower = model.lowerOrder(kSentenceEnd, kEndFallback);
  std::vector<std::vector<CandidateTerms>> terms(slots.size());
  for (size_t s = 0; s < slots.size(); ++s)
    for (const Candidate& c : slots[s].candidates) terms[s].push_back(termsOf(c, model, endLower));
  return terms;
}

}  // namespace

std::vector<size_t> bestPath(const std::vector<Slot>& slots, const PairModel& model) {
  std::vector<size_t> path(slots.size(), 0);
  if (slots.empty()) return path;
  const auto terms = termsOfSlots(slots, model);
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
            here[c].emission + kContextWeight * linkScore(nullptr, nullptr, slots[s].link,
                                                          here[c], terms[s][c], model);
        continue;
      }
      const std::vector<Candidate>& before = slots[s - 1].candidates;
      for (size_t b = 0; b < before.size(); ++b) {
        const double score = best[s - 1][b] + here[c].emission +
                             kContextWeight * linkScore(&before[b], &terms[s - 1][b], slots[s].link,
                                                        here[c], terms[s][c], model);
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
    const double end = slots[last].endsSentence ? terms[last][c].end : 0.0;
    const double score = best[last][c] + kContextWeight * end;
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
  const double endLower = model.lowerOrder(kSentenceEnd, kEndFallback);
  const Candidate& here = slots[s].candidates[c];
  const CandidateTerms hereTerms = termsOf(here, model, endLower);
  double score = here.emission;
  if (s > 0) {
    const Candidate& b = slots[s - 1].candidates[path[s - 1]];
    const CandidateTerms bTerms = termsOf(b, model, endLower);
    score += kContextWeight * linkScore(&b, &bTerms, slots[s].link, here, hereTerms, model);
  } else {
    score += kContextWeight * linkScore(nullptr, nullptr, slots[s].link, here, hereTerms, model);
  }
  if (s + 1 < slots.size()) {
    const Slot& next = slots[s + 1];
    const Candidate& n = next.candidates[path[s + 1]];
    score += kContextWeight *
             linkScore(&here, &hereTerms, next.link, n, termsOf(n, model, endLower), model);
  } else if (slots[s].endsSentence) {
    score += kContextWeight * hereTerms.end;
  }
  return score;
}

}  // namespace nearword::detail
