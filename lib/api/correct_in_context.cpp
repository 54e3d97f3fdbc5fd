// Text corrected in context: each word's candidates (itself, its changes,
// for a short word of the dictionary the words one edit from it), the
// sentence's best path through them, and its edits.
#include <nearword/nearword.h>

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "context_model.h"
#include "piece_correction.h"
#include "sentence_choice.h"
#include "utf8_text.h"

namespace nearword::detail {

namespace {

// Finds a string key by a string_view.
struct TransparentHash {
  using is_transparent = void;
  // With equal_to<> this lets find() take a string_view as it is, so a cache hit builds no
  // std::string. The standard gives a string and a view of the same text the same hash.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// The candidates of the words met last on this thread, for the
// dictionary, models and options that `owner` names.
struct CandidateCache {
  // The limit is for each of the two maps. A full map is emptied whole, not trimmed, so hits cost
  // no bookkeeping.
  static constexpr size_t kMaxWords = size_t{1} << 15;
  std::string owner;
  // [0] words the dictionary lacks, [1] words it holds.
  std::unordered_map<std::string, std::vector<Candidate>, TransparentHash, std::equal_to<>>
      words[2];
};

// One cache for each thread, so no lock is taken.
CandidateCache& candidateCache() {
  thread_local CandidateCache cache;
  return cache;
}

}  // namespace

// Turns the tokens into slots, one for each word or joined pair, lets bestPath choose a candidate
// in each, then makes the edits. `slots`, `slotToken` and `joins` run in parallel: entry s of each
// is about the same slot, so every branch that adds to one must add to all three.
Correction PieceCorrection::runInContext() {
  std::vector<Slot> slots;
  std::vector<size_t> slotToken;
  std::vector<std::optional<Edit>> joins;
  // A text may be a line of a longer one: it starts a sentence only when
  // its first word starts with a capital, and ends one only at a mark
  // that ends one.
  Link link = Link::kBroken;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (!tokens_[i].word) {
      // (An abbreviation's full stop ends no sentence.)
      if (!(i > 0 && tokens_[i - 1].word && wordAt(i) == "." && abbreviation(i - 1)))
        link = linkAfter(wordAt(i), link);
      // The mark belongs to the word before it, so it is recorded on the last slot; marks before
      // the first word have none.
      if (link == Link::kSentence && !slots.empty()) slots.back().endsSentence = true;
      continue;
    }
    if (slots.empty()) link = startsWithCapital(wordAt(i)) ? Link::kSentence : Link::kBroken;
    slotToken.push_back(i);
    // A join takes three tokens: the word, what lies between, and the next word. Its slot has a
    // single candidate, so the path cannot undo it, yet its neighbours still see the joined word
    // as context. Adding 2 here and 1 in the loop's step goes past all three.
    if (std::optional<Edit> join = joinAt(i)) {
      Candidate joined = candidateOf(join->replacement, false);
      slots.push_back({{std::move(joined)}, link});
      joins.push_back(std::move(join));
      i += 2;
    } else {
      slots.push_back(slotOf(i, link));
      joins.emplace_back();
    }
    // The next word follows this one directly unless a token between them says otherwise through
    // linkAfter.
    link = Link::kChained;
  }
  const std::vector<size_t> path = bestPath(slots, *context_);
  std::vector<Edit> edits, unknown;
  for (size_t s = 0; s < slots.size(); ++s) {
    if (joins[s]) {
      edits.push_back(std::move(*joins[s]));
      continue;
    }
    std::optional<Edit> e = editOf(slots, path, s, slotToken[s]);
    if (!e) continue;
    // editOf also offers a replacement for an unknown word that the path kept. Such an edit is
    // only reported with the unknown words, and the text is changed only where the path itself
    // chose another candidate.
    if (e->replacement != e->original && !slots[s].candidates[path[s]].original)
      edits.push_back(std::move(*e));
    else
      unknown.push_back(std::move(*e));
  }
  return applied(text_, std::move(edits), std::move(unknown));
}

bool PieceCorrection::startsWithCapital(std::string_view w) {
  char32_t first = 0;
  return decodeUtf8At(w, first) > 0 && utf8proc_isupper(static_cast<utf8proc_int32_t>(first));
}

Link PieceCorrection::linkAfter(std::string_view between, Link link) {
  switch (betweenWords(between)) {
    case Between::kEndsSentence: return Link::kSentence;
    // Only a chained link is broken here, so a sentence's end followed by a mark that merely parts
    // words is still a sentence's end.
    case Between::kParts: return link == Link::kChained ? Link::kBroken : link;
    case Between::kPair: break;
  }
  return link;
}

Candidate PieceCorrection::candidateOf(const std::string& text, bool original,
                                       std::optional<int64_t> freq) {
  Candidate c;
  c.text = text;
  c.original = original;
  const size_t blank = text.find(' ');
  // For "of the" the blank is at 2 and the parts are "of" and "the". Without a blank, substr(0,
  // npos) is the whole text and the second part stays empty.
  const std::string_view parts[2] = {
      std::string_view(text).substr(0, blank),
      blank == std::string::npos ? std::string_view() : std::string_view(text).substr(blank + 1)};
  c.words = blank == std::string::npos ? 1 : 2;
  for (int k = 0; k < c.words; ++k) {
    // A suggestion brings its own count, which spares a second look in the dictionary. It is held
    // at 0 or more, as log1p is not finite from -1 down.
    const std::optional<double> known =
        freq && c.words == 1
            ? std::optional<double>(std::log1p(static_cast<double>(std::max<int64_t>(*freq, 0))))
            : known_.logFrequency(parts[k]);
    // A word the dictionary lacks is no word of the language to the
    // model either, whatever its text held (a text's rare tokens are often
    // its typos).
    if (known) c.ids[k] = context_->idOf(contextKey(parts[k]));
    // The word's log share, ln(freq + 1) - lnZ_, is what the model falls back on. An unknown word
    // counts as ln 1 = 0, and the floor bounds how far a rare word can sink.
    c.lowers[k] = context_->lowerOrder(
        c.ids[k], std::max((known ? *known : 0.0) - lnZ_, kLeastWordLogProbability));
  }
  return c;
}

// The reference is good only until the next call on this thread, which may empty the map; slotOf
// copies the list at once. A change of owner drops both maps, since their candidates were scored
// with other settings.
const std::vector<Candidate>& PieceCorrection::cachedCandidates(std::string_view w, bool known) {
  CandidateCache& cache = candidateCache();
  if (cache.owner != cacheOwner_) {
    cache.words[0].clear();
    cache.words[1].clear();
    cache.owner = cacheOwner_;
  }
  auto& words = cache.words[known ? 1 : 0];
  if (const auto it = words.find(w); it != words.end()) return it->second;
  if (words.size() >= CandidateCache::kMaxWords) words.clear();
  std::vector<Candidate> made = known ? realWordCandidates(w) : unknownWordCandidates(w);
  return words.emplace(std::string(w), std::move(made)).first->second;
}

std::vector<Candidate> PieceCorrection::realWordCandidates(std::string_view w) {
  std::vector<Candidate> out{candidateOf(std::string(w), true)};
  for (const Suggestion& s : dictionary_.suggest(w, realWordOptions_)) {
    // Takes the word's own ln(freq + 1) out of the score and leaves the cost of the typing.
    // candidateOf has put the same count in `lowers`, so it would otherwise weigh twice. With a
    // score of -3 and a count of 99, typing is about -3 - 4.6 = -7.6.
    const double typing = s.score - std::log1p(static_cast<double>(std::max<int64_t>(s.freq, 0)));
    // At distance 0 the suggestion stands for the typed word, so it adds no candidate and can only
    // raise the first one's emission.
    if (s.distance == 0) {
      out[0].emission = std::max(out[0].emission, typing);
      continue;
    }
    Candidate c = candidateOf(s.word, false, s.freq);
    c.emission = typing - kRealWordPenalty - options_.margin;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Candidate> PieceCorrection::unknownWordCandidates(std::string_view w) {
  // The typed word must stay at index 0: slotOf sets its emission there, and editOf takes index 0
  // for keeping the word. Its emission depends on the place in the text, so it is not settled in
  // this cached list.
  std::vector<Candidate> out{candidateOf(std::string(w), true)};
  for (const Suggestion& s : dictionary_.suggest(w, unknownOptions_)) {
    Candidate c = candidateOf(s.word, false, s.freq);
    c.emission = s.score - std::log1p(static_cast<double>(std::max<int64_t>(s.freq, 0)));
    out.push_back(std::move(c));
  }
  if (!options_.segment) return out;
  for (size_t cut = 1; cut < w.size(); ++cut) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so no letter is cut in two. "ofthe" gives "of
    // the" at cut 2, provided that both halves are known.
    if ((static_cast<unsigned char>(w[cut]) & 0xC0) == 0x80) continue;
    if (!known_.logFrequency(w.substr(0, cut)) || !known_.logFrequency(w.substr(cut))) continue;
    Candidate c =
        candidateOf(std::string(w.substr(0, cut)) + ' ' + std::string(w.substr(cut)), false);
    c.emission = -kSpaceCost;
    out.push_back(std::move(c));
  }
  return out;
}

Slot PieceCorrection::slotOf(size_t i, Link link) {
  const std::string_view w = wordAt(i);
  if (knownAt(i)) {
    const size_t letters = letterCount(w);
    // These words get no rival, so the path has to keep them, but they still serve as context for
    // the words around them.
    if (letters < 2 || letters > kRealWordLetters || protectedToken(i) || inCapitals(w))
      return Slot{{candidateOf(std::string(w), true)}, link};
    return Slot{cachedCandidates(w, true), link};
  }
  if (keptAsItIs(i) || w.size() > kMaxWordBytes)
    return Slot{{candidateOf(std::string(w), true)}, link};
  // A copy of the cached list, so the margin set for this place does not reach the cache.
  Slot slot{cachedCandidates(w, false), link};
  slot.candidates[0].emission = keepMargin(i);
  return slot;
}

std::optional<Edit> PieceCorrection::editOf(const std::vector<Slot>& slots,
                                            const std::vector<size_t>& path, size_t s, size_t i) {
  const std::vector<Candidate>& cs = slots[s].candidates;
  const Candidate& chosen = cs[path[s]];
  const std::string_view w = wordAt(i);
  // A word over kMaxWordBytes counts as unknown even if it would be kept as it is. Its slot has no
  // other candidate, so its edit carries the word itself and a score of -HUGE_VAL.
  const bool unknownWord = !knownAt(i) && !(keptAsItIs(i) && w.size() <= kMaxWordBytes);
  if (chosen.original && !unknownWord) return std::nullopt;
  std::vector<std::pair<double, size_t>> ranked;
  for (size_t c = 1; c < cs.size(); ++c)
    ranked.emplace_back(localScore(slots, path, s, c, *context_), c);
  // Stable, so that equal scores keep the order in which the candidates were made.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  const double keep = localScore(slots, path, s, 0, *context_);
  Edit e{tokens_[i].begin, w.size(), std::string(w), std::string(w), -HUGE_VAL, {}};
  size_t shown = path[s];
  // The path kept an unknown word, so the best of the others is shown as a suggestion. Its score
  // is the gain over keeping the word, and may be negative.
  if (chosen.original && !ranked.empty()) shown = ranked[0].second;
  if (shown != 0) {
    e.replacement = cs[shown].text;
    e.score = localScore(slots, path, s, shown, *context_) - keep;
  }
  for (const auto& [score, c] : ranked)
    if (c != shown && e.alternatives.size() < options_.alternatives)
      e.alternatives.push_back(cs[c].text);
  return e;
}

}  // namespace nearword::detail
