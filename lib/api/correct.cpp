// Text corrected word by word between its Unicode word boundaries (ICU):
// the tokens, those kept as they are, the best change of each other word,
// joins and splits, and a long text in pieces.
#include <nearword/nearword.h>

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "context_impl.h"
#include "context_model.h"
#include "dictionary_impl.h"
#include "error_model_impl.h"
#include "letter_fold.h"
#include "prefix_walk.h"
#include "sentence_choice.h"
#include "tokens.h"
#include "utf8_text.h"

using namespace nearword::detail;

namespace nearword {

namespace {

// What an extra or a missing space costs when a split or a join explains
// the text, in nats: as rare as a substitution of one letter for another.
constexpr double kSpaceCost = 5.0;
// Words of at most this many letters are looked for within one edit.
constexpr size_t kShortWord = 4;
// What a word that looks like a name, or a part of a hyphenated compound,
// must gain beyond the margin.
constexpr double kNameMargin = 8.0;
constexpr double kCompoundMargin = 4.0;
// In context: the candidates of a word the dictionary lacks, and of one it
// holds (the words one edit from it, itself among them).
constexpr size_t kUnknownCandidates = 5;
constexpr size_t kRealWordCandidates = 6;
// In context: the longest word of the dictionary taken for another. The
// words typed for others are mostly short (to, of, it, as, than); the words
// one edit from a longer one are mostly its own forms (month, months),
// which the words around it tell apart less well than they break.
constexpr size_t kRealWordLetters = 4;
// In context: how much less likely, in nats, a right word is typed as
// another right word than any word is mistyped: most words typed are meant.
constexpr double kRealWordPenalty = 2.0;
// In context: the least log probability of a word under the dictionary, a
// word it lacks or holds without a count among them: about one in five
// hundred million words.
constexpr double kLeastWordLogProbability = -20.0;

// The letters of a word: its code points.
size_t letterCount(std::string_view w) {
  return static_cast<size_t>(std::count_if(
      w.begin(), w.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// The byte ranges of the text's blank-separated chunks whose words are
// never corrected: URLs, e-mail addresses, and chunks with bytes that are
// not UTF-8 (whose letters around the bytes may belong to one word).
std::vector<std::pair<size_t, size_t>> keptChunks(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  for (size_t at = 0; at < text.size();) {
    while (at < text.size() && blank(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !blank(text[end])) ++end;
    const std::string_view chunk = text.substr(at, end - at);
    const size_t atSign = chunk.find('@');
    const bool url = chunk.find("://") != std::string_view::npos || chunk.rfind("www.", 0) == 0;
    const bool mail = atSign != std::string_view::npos && atSign > 0 &&
                      chunk.find('.', atSign) != std::string_view::npos;
    if (url || mail || !isValidUtf8(chunk)) out.emplace_back(at, end);
    at = end;
  }
  return out;
}

bool hasDigit(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two capitals or more and no small letter: NASA and UTF, not PhD.
bool inCapitals(std::string_view w) {
  std::vector<char32_t> letters;
  queryLetters(w, letters);
  size_t upper = 0;
  for (char32_t c : letters) {
    if (c > kMaxCodePoint) continue;
    if (utf8proc_islower(static_cast<utf8proc_int32_t>(c))) return false;
    upper += utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) ? 1 : 0;
  }
  return upper >= 2;
}

}  // namespace

namespace {

// Exact look-ups of words under a fold, one walk down the trie of either
// format: ln(freq + 1) of the most frequent word that folds alike, or none.
class KnownWords {
 public:
  KnownWords(const AnyDictionary& records, const LetterFold& fold) : walk_(records), fold_(fold) {}

  std::optional<double> logFrequency(std::string_view w) {
    if (w.size() > static_cast<size_t>(kMaxWordLength)) return std::nullopt;
    queryLetters(w, decoded_);
    folded_.clear();
    for (char32_t c : decoded_) folded_.push_back(fold_.of(c));
    int32_t best = -1;
    auto found = [&](size_t end, int32_t freq) {
      if (end == folded_.size()) best = std::max(best, freq);
    };
    walk_.prefixes(folded_, 0, fold_, found);
    if (best < 0) return std::nullopt;
    return std::log1p(best);
  }

 private:
  PrefixWalk walk_;
  LetterFold fold_;
  std::vector<char32_t> decoded_;
  std::u32string folded_;
};

// Finds a string key by a string_view.
struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// The candidates of the words met last on this thread, for the
// dictionary, models and options that `owner` names.
struct CandidateCache {
  static constexpr size_t kMaxWords = size_t{1} << 15;
  std::string owner;
  // [0] words the dictionary lacks, [1] words it holds.
  std::unordered_map<std::string, std::vector<Candidate>, TransparentHash, std::equal_to<>>
      words[2];
};

CandidateCache& candidateCache() {
  thread_local CandidateCache cache;
  return cache;
}

// One piece of text corrected, in named steps: its tokens; those kept as
// they are (keptAsItIs); the best change of every other word (bestChange),
// made once; a join of two words chosen over the two alone (joinAt); and
// the edits applied to the text.
class PieceCorrection {
 public:
  PieceCorrection(const Dictionary& dictionary, const AnyDictionary& records, double lnZ,
                  std::string_view text, const CorrectOptions& options, const PairModel* context,
                  std::string cacheOwner, bool flatCounts)
      : dictionary_(dictionary),
        flatCounts_(flatCounts),
        context_(context),
        cacheOwner_(std::move(cacheOwner)),
        text_(text),
        options_(options),
        lnZ_(lnZ),
        tokens_(tokensOf(text)),
        kept_(keptChunks(text)),
        known_(records, LetterFold{true, options.ignoreAccents}),
        changes_(tokens_.size()),
        looked_(tokens_.size(), 0),
        knownOf_(tokens_.size()),
        knownLooked_(tokens_.size(), 0) {
    suggestOptions_.limit = 1 + options.alternatives;
    suggestOptions_.maxDistance = options.maxDistance;
    suggestOptions_.ignoreAccents = options.ignoreAccents;
    suggestOptions_.model = options.model;
    // Short words within fewer edits: two edits turn a word of four
    // letters into almost any other.
    shortOptions_ = suggestOptions_;
    shortOptions_.maxDistance = std::min(options.maxDistance, 1);
    // In context the words around a word tell its candidates apart, so a
    // short word's are looked for as far as a long one's.
    unknownOptions_ = suggestOptions_;
    unknownOptions_.limit = std::max(kUnknownCandidates, suggestOptions_.limit);
    realWordOptions_ = suggestOptions_;
    realWordOptions_.limit = kRealWordCandidates;
    realWordOptions_.maxDistance = std::min(options.maxDistance, 1);
  }

  Correction run() { return context_ != nullptr ? runInContext() : runWordByWord(); }

 private:
  Correction runWordByWord() {
    std::vector<Edit> edits, unknown;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (!tokens_[i].word) continue;
      if (std::optional<Edit> join = joinAt(i)) {
        edits.push_back(std::move(*join));
        i += 2;
        continue;
      }
      std::optional<Edit>& found = changeOf(i);
      if (!found) continue;
      Edit change = std::move(*found);
      const double margin = keepMargin(i);
      if (change.score > margin && change.replacement != change.original)
        edits.push_back(std::move(change));
      else
        unknown.push_back(std::move(change));
    }
    return applied(text_, std::move(edits), std::move(unknown));
  }

  static Correction applied(std::string_view text, std::vector<Edit> edits,
                            std::vector<Edit> unknown) {
    Correction result;
    size_t at = 0;
    for (const Edit& e : edits) {
      result.text.append(text.substr(at, e.offset - at));
      result.text.append(e.replacement);
      at = e.offset + e.length;
    }
    result.text.append(text.substr(at));
    result.edits = std::move(edits);
    result.unknown = std::move(unknown);
    return result;
  }

  // --- In context -------------------------------------------------------------

  // The piece's words as slots of candidates, the best path through them,
  // and the edits of the words whose choice is not the word as typed.
  Correction runInContext() {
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
        if (link == Link::kSentence && !slots.empty()) slots.back().endsSentence = true;
        continue;
      }
      if (slots.empty()) link = startsWithCapital(wordAt(i)) ? Link::kSentence : Link::kBroken;
      slotToken.push_back(i);
      if (std::optional<Edit> join = joinAt(i)) {
        Candidate joined = candidateOf(join->replacement, false);
        slots.push_back({{std::move(joined)}, link});
        joins.push_back(std::move(join));
        i += 2;
      } else {
        slots.push_back(slotOf(i, link));
        joins.emplace_back();
      }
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
      if (e->replacement != e->original && !slots[s].candidates[path[s]].original)
        edits.push_back(std::move(*e));
      else
        unknown.push_back(std::move(*e));
    }
    return applied(text_, std::move(edits), std::move(unknown));
  }

  static bool startsWithCapital(std::string_view w) {
    char32_t first = 0;
    return decodeUtf8At(w, first) > 0 && utf8proc_isupper(static_cast<utf8proc_int32_t>(first));
  }

  // How the next word follows, after the token `between` that is no word.
  static Link linkAfter(std::string_view between, Link link) {
    if (between.find_first_of(".!?") != std::string_view::npos ||
        between.find("\n\n") != std::string_view::npos)
      return Link::kSentence;
    if (link == Link::kChained &&
        between.find_first_not_of(" \t\r\n,;:\"'()[]{}-") != std::string_view::npos)
      return Link::kBroken;
    return link;
  }

  // A reading of the words `text` (one, or two a blank apart), with the
  // frequency of a word the dictionary gave (else looked up).
  Candidate candidateOf(const std::string& text, bool original,
                        std::optional<int32_t> freq = std::nullopt) {
    Candidate c;
    c.text = text;
    c.original = original;
    const size_t blank = text.find(' ');
    const std::string_view parts[2] = {
        std::string_view(text).substr(0, blank),
        blank == std::string::npos ? std::string_view() : std::string_view(text).substr(blank + 1)};
    c.words = blank == std::string::npos ? 1 : 2;
    for (int k = 0; k < c.words; ++k) {
      const std::optional<double> known =
          freq && c.words == 1 ? std::optional<double>(std::log1p(std::max(*freq, 0)))
                               : known_.logFrequency(parts[k]);
      // A word the dictionary lacks is no word of the language to the
      // model either, whatever its text held (a text's rare tokens are often
      // its typos).
      if (known) c.ids[k] = context_->idOf(contextKey(parts[k]));
      c.lowers[k] = context_->lowerOrder(
          c.ids[k], std::max((known ? *known : 0.0) - lnZ_, kLeastWordLogProbability));
    }
    return c;
  }

  // The candidates of a word as its suggestions and splits give them, the
  // word itself first: the same each time the word is met under the same
  // dictionary, models and options, so kept per thread for the words met
  // since (a text repeats its words).
  const std::vector<Candidate>& cachedCandidates(std::string_view w, bool known) {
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

  // A word of the dictionary: itself, as likely typed as the model says a
  // word is typed right, and the words one edit from it, each as likely as
  // its typing, less the penalty for a right word taken for another.
  std::vector<Candidate> realWordCandidates(std::string_view w) {
    std::vector<Candidate> out{candidateOf(std::string(w), true)};
    for (const Suggestion& s : dictionary_.suggest(w, realWordOptions_)) {
      const double typing = s.score - std::log1p(std::max(s.freq, 0));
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

  // A word the dictionary lacks: itself, its suggestions and its splits.
  std::vector<Candidate> unknownWordCandidates(std::string_view w) {
    std::vector<Candidate> out{candidateOf(std::string(w), true)};
    for (const Suggestion& s : dictionary_.suggest(w, unknownOptions_)) {
      Candidate c = candidateOf(s.word, false, s.freq);
      c.emission = s.score - std::log1p(std::max(s.freq, 0));
      out.push_back(std::move(c));
    }
    if (!options_.segment) return out;
    for (size_t cut = 1; cut < w.size(); ++cut) {
      if ((static_cast<unsigned char>(w[cut]) & 0xC0) == 0x80) continue;
      if (!known_.logFrequency(w.substr(0, cut)) || !known_.logFrequency(w.substr(cut))) continue;
      Candidate c =
          candidateOf(std::string(w.substr(0, cut)) + ' ' + std::string(w.substr(cut)), false);
      c.emission = -kSpaceCost;
      out.push_back(std::move(c));
    }
    return out;
  }

  // The candidates of the word at token i: itself first; for a word the
  // dictionary holds, the words one edit from it; for one it lacks, its
  // suggestions and splits. Keeping a word the dictionary lacks gains the
  // margin (and a name's more), as a change alone must gain it.
  Slot slotOf(size_t i, Link link) {
    const std::string_view w = wordAt(i);
    if (knownAt(i)) {
      const size_t letters = letterCount(w);
      if (letters < 2 || letters > kRealWordLetters || protectedToken(i) || inCapitals(w))
        return Slot{{candidateOf(std::string(w), true)}, link};
      return Slot{cachedCandidates(w, true), link};
    }
    if (keptAsItIs(i) || w.size() > kMaxWordBytes)
      return Slot{{candidateOf(std::string(w), true)}, link};
    Slot slot{cachedCandidates(w, false), link};
    slot.candidates[0].emission = keepMargin(i);
    return slot;
  }
  // a word kept with no other candidate to report.
  std::optional<Edit> editOf(const std::vector<Slot>& slots, const std::vector<size_t>& path,
                             size_t s, size_t i) {
    const std::vector<Candidate>& cs = slots[s].candidates;
    const Candidate& chosen = cs[path[s]];
    const std::string_view w = wordAt(i);
    const bool unknownWord = !knownAt(i) && !(keptAsItIs(i) && w.size() <= kMaxWordBytes);
    if (chosen.original && !unknownWord) return std::nullopt;
    std::vector<std::pair<double, size_t>> ranked;
    for (size_t c = 1; c < cs.size(); ++c)
      ranked.emplace_back(localScore(slots, path, s, c, *context_), c);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.first > y.first; });
    const double keep = localScore(slots, path, s, 0, *context_);
    Edit e{tokens_[i].begin, w.size(), std::string(w), std::string(w), -HUGE_VAL, {}};
    size_t shown = path[s];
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

  // --- Word by word -----------------------------------------------------------

  // known_.logFrequency of the word at token i, looked up once.
  const std::optional<double>& knownAt(size_t i) {
    if (!knownLooked_[i]) {
      knownLooked_[i] = 1;
      knownOf_[i] = known_.logFrequency(wordAt(i));
    }
    return knownOf_[i];
  }

  std::string_view wordAt(size_t i) const {
    return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
  }

  bool protectedToken(size_t i) const {
    for (const auto& [b, e] : kept_)
      if (tokens_[i].begin < e && tokens_[i].end > b) return true;
    return false;
  }

  // Whether a word is kept without a look at its suggestions.
  bool keptAsItIs(size_t i) {
    const std::string_view w = wordAt(i);
    if (!tokens_[i].word || protectedToken(i) || hasDigit(w) || !isValidUtf8(w)) return true;
    // A word longer than any the dictionary can hold is unknown, with no
    // change to offer.
    if (w.size() > kMaxWordBytes) return false;
    if (knownAt(i)) return true;
    // A possessive or contraction of a known word (John's, Smiths').
    for (const std::string_view mark : {std::string_view("'"), std::string_view("\u2019")}) {
      const size_t apostrophe = w.find(mark);
      if (apostrophe != std::string_view::npos && apostrophe > 0 &&
          known_.logFrequency(w.substr(0, apostrophe)))
        return true;
    }
    // A letter alone (an initial, a variable) stands for too much to say.
    if (letterCount(w) < 2) return true;
    return inCapitals(w) || abbreviation(i);
  }

  // A short word with a first capital and a full stop right after it: an
  // abbreviation (Mr., Dr., Jr., Calif.), which word lists seldom hold.
  bool abbreviation(size_t i) const {
    const std::string_view w = wordAt(i);
    return letterCount(w) <= 5 && startsWithCapital(w) && i + 1 < tokens_.size() &&
           text_.substr(tokens_[i + 1].begin, 1) == ".";
  }

  // A word joined by a hyphen to a word before or after it (topsy-turvy):
  // a part of a compound, which may be no word alone. It takes a larger
  // gain, as a name does, if less.
  bool inCompound(size_t i) const {
    const auto hyphen = [&](size_t k) {
      const std::string_view t = wordAt(k);
      return t == "-" || t == "\u2010";
    };
    return (i >= 2 && hyphen(i - 1) && tokens_[i - 2].word) ||
           (i + 2 < tokens_.size() && hyphen(i + 1) && tokens_[i + 2].word);
  }

  // What keeping the word at i gains against a change: the margin, and
  // more for a name or a part of a compound.
  double keepMargin(size_t i) const {
    return options_.margin + (nameLike(i) ? kNameMargin : inCompound(i) ? kCompoundMargin : 0.0);
  }

  // A word with a first capital after the start of its sentence is most
  // likely a name, which no word list holds whole: it takes a larger gain.
  bool nameLike(size_t i) const {
    char32_t first = 0;
    if (decodeUtf8At(wordAt(i), first) == 0 ||
        !utf8proc_isupper(static_cast<utf8proc_int32_t>(first)))
      return false;
    for (size_t k = i; k-- > 0;) {
      const std::string_view before = wordAt(k);
      if (tokens_[k].word) return true;
      if (before.find_first_of(".!?:\n\"") != std::string_view::npos) return false;
    }
    return false;  // the first word of the text
  }

  // The best change of one unknown word, as an edit (score: its gain over
  // keeping the word, whose log probability is that of a word of frequency
  // 0), or none.
  Edit bestChange(size_t i) {
    const std::string_view w = wordAt(i);
    Edit edit{tokens_[i].begin, w.size(), std::string(w), std::string(w), -HUGE_VAL, {}};
    if (w.size() > kMaxWordBytes) return edit;
    const std::vector<Suggestion> suggestions =
        dictionary_.suggest(w, letterCount(w) <= kShortWord ? shortOptions_ : suggestOptions_);
    if (!suggestions.empty()) {
      edit.replacement = suggestions[0].word;
      edit.score = suggestions[0].score;
      for (size_t k = 1; k < suggestions.size(); ++k)
        edit.alternatives.push_back(suggestions[k].word);
    }
    if (options_.segment) splitInTwo(w, edit);
    if (edit.alternatives.size() > options_.alternatives)
      edit.alternatives.resize(options_.alternatives);
    return edit;
  }

  // The split of `w` in two known words at a letter boundary that gains
  // the most, made `edit`'s change when it gains more than its change.
  void splitInTwo(std::string_view w, Edit& edit) {
    for (size_t cut = 1; cut < w.size(); ++cut) {
      if ((static_cast<unsigned char>(w[cut]) & 0xC0) == 0x80) continue;
      const std::optional<double> left = known_.logFrequency(w.substr(0, cut));
      if (!left) continue;
      const std::optional<double> right = known_.logFrequency(w.substr(cut));
      if (!right) continue;
      const double gain = *left + *right - lnZ_ - kSpaceCost;
      if (gain > edit.score) {
        if (edit.replacement != edit.original)
          edit.alternatives.insert(edit.alternatives.begin(), edit.replacement);
        edit.replacement = std::string(w.substr(0, cut)) + ' ' + std::string(w.substr(cut));
        edit.score = gain;
      }
    }
  }

  // The log probability of a word as it stands or as its best change.
  double logProbability(size_t i, const Edit* change) {
    if (const std::optional<double> k = knownAt(i)) return *k - lnZ_;
    const double keep = -lnZ_;
    return change != nullptr && change->score > options_.margin ? keep + change->score : keep;
  }

  // Each word's best change, made at most once (a join looks at the words
  // on both sides of a space, which are then looked at again alone); none
  // for a word kept as it is.
  std::optional<Edit>& changeOf(size_t i) {
    if (!looked_[i]) {
      looked_[i] = 1;
      if (!keptAsItIs(i)) changes_[i] = bestChange(i);
    }
    return changes_[i];
  }

  // Whether the words at i and i + 2, one space apart, may be joined:
  // never a letter alone (the s of it's, an initial), a digit, a kept
  // chunk or bytes that are not UTF-8.
  bool joinable(size_t i) const {
    if (!options_.segment || i + 2 >= tokens_.size() || !tokens_[i + 2].word ||
        wordAt(i + 1) != " ")
      return false;
    for (const size_t k : {i, i + 2}) {
      const std::string_view w = wordAt(k);
      if (letterCount(w) < 2 || protectedToken(k) || !isValidUtf8(w) || hasDigit(w)) return false;
    }
    return true;
  }

  // The join of the words at i and i + 2 into a known word, when it is
  // likelier than the two as they stand (or as their best changes) by more
  // than the margin.
  // Whether the words at i and i + 2, both of the dictionary, are more
  // likely `joined` than apart by more than the margin and a space's cost,
  // by the evidence there is: the context model's pairs, or else the
  // dictionary's counts, which say nothing when they are all equal (a
  // plain word list given one count).
  bool joinOfKnownWordsShown(size_t i, const std::string& joined) {
    if (context_ == nullptr) return !flatCounts_;
    const auto lower = [&](std::string_view w) {
      const std::optional<double> k = known_.logFrequency(w);
      return context_->lowerOrder(context_->idOf(contextKey(w)), (k ? *k : 0.0) - lnZ_);
    };
    const std::optional<uint32_t> a = context_->idOf(contextKey(wordAt(i)));
    const std::optional<uint32_t> b = context_->idOf(contextKey(wordAt(i + 2)));
    const double apart =
        std::log(lower(wordAt(i))) + context_->logProbability(a, b, lower(wordAt(i + 2)));
    return std::log(lower(joined)) - apart - kSpaceCost > options_.margin;
  }

  std::optional<Edit> joinAt(size_t i) {
    if (!joinable(i)) return std::nullopt;
    const std::string joined = std::string(wordAt(i)) + std::string(wordAt(i + 2));
    const std::optional<double> k = known_.logFrequency(joined);
    if (!k) return std::nullopt;
    if (knownAt(i) && knownAt(i + 2) && !joinOfKnownWordsShown(i, joined)) return std::nullopt;
    const std::optional<Edit>& first = changeOf(i);
    const std::optional<Edit>& second = changeOf(i + 2);
    const double apart = logProbability(i, first ? &*first : nullptr) +
                         logProbability(i + 2, second ? &*second : nullptr);
    const double gain = *k - lnZ_ - kSpaceCost - apart;
    if (gain <= options_.margin) return std::nullopt;
    const size_t begin = tokens_[i].begin, length = tokens_[i + 2].end - begin;
    return Edit{begin, length, std::string(text_.substr(begin, length)), joined, gain, {}};
  }

  const Dictionary& dictionary_;
  const bool flatCounts_;     // every word has the same frequency
  const PairModel* context_;  // none: each word is corrected alone
  const std::string cacheOwner_;
  const std::string_view text_;
  const CorrectOptions& options_;
  const double lnZ_;
  const std::vector<Token> tokens_;
  const std::vector<std::pair<size_t, size_t>> kept_;
  SuggestOptions suggestOptions_;
  SuggestOptions shortOptions_;
  SuggestOptions unknownOptions_;
  SuggestOptions realWordOptions_;
  KnownWords known_;
  std::vector<std::optional<Edit>> changes_;
  std::vector<char> looked_;
  std::vector<std::optional<double>> knownOf_;
  std::vector<char> knownLooked_;
};

}  // namespace

Correction Dictionary::correctPiece(std::string_view text, const CorrectOptions& options) const {
  const PairModel* context = options.context != nullptr ? &options.context->impl_->model : nullptr;
  // What the candidates of a word depend on: the dictionary, both models
  // and the options that change them.
  std::string owner;
  if (context != nullptr) {
    const ErrorModel& model = options.model != nullptr ? *options.model : ErrorModel::builtin();
    owner = std::to_string(impl_->serial) + ' ' + std::to_string(model.impl_->serial) + ' ' +
            std::to_string(options.context->impl_->serial) + ' ' +
            std::to_string(options.maxDistance) + ' ' + std::to_string(options.ignoreAccents) +
            ' ' + std::to_string(options.segment) + ' ' + std::to_string(options.alternatives) +
            ' ' + std::to_string(options.margin);
  }
  return PieceCorrection(*this, impl_->records, impl_->logTotal(), text, options, context,
                         std::move(owner), impl_->flatCounts())
      .run();
}

}  // namespace nearword

namespace nearword {

namespace {

// A long text is corrected in pieces of at most about this many bytes, so
// that the memory its tokens and their changes take stays in proportion to
// a piece, not to the whole text.
constexpr size_t kPieceBytes = size_t{1} << 16;

bool blankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An ASCII byte that the word boundaries never hold inside a word or a
// number: punctuation other than the marks that may join letters or digits
// (the apostrophe, the full stop, the colon, the comma, the semicolon and
// the low line) or that URLs and e-mail addresses are made of.
bool breakingPunctuation(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || u <= 0x20 || std::isalnum(u)) return false;
  return std::strchr("'.:,;_@/\\-", c) == nullptr;
}

// Where the piece of `text` that starts at `at` ends: the text's end when
// that is near; otherwise after the last blank of the window's second
// half, or after its last breaking punctuation, or at the start of the
// window's last word-boundary token (which may go on past the window). A
// window that is one token alone (thousands of letters in a row) ends its
// piece at the next blank or breaking punctuation, wherever that is.
size_t pieceEnd(std::string_view text, size_t at) {
  if (text.size() - at <= kPieceBytes) return text.size();
  const std::string_view window = text.substr(at, kPieceBytes);
  for (size_t k = window.size(); k-- > window.size() / 2;)
    if (blankByte(window[k])) return at + k + 1;
  for (size_t k = window.size(); k-- > window.size() / 2;)
    if (breakingPunctuation(window[k])) return at + k + 1;
  const std::vector<Token> tokens = tokensOf(window);
  if (tokens.size() > 1) return at + tokens.back().begin;
  size_t end = at + window.size();
  while (end < text.size() && !blankByte(text[end]) && !breakingPunctuation(text[end])) ++end;
  return end;
}

}  // namespace

Correction Dictionary::correct(std::string_view text, const CorrectOptions& options) const {
  Correction result;
  if (!impl_) {
    result.text.assign(text);
    return result;
  }
  if (text.size() <= kPieceBytes) return correctPiece(text, options);
  // Piece by piece, each piece's offsets moved to the whole text's.
  for (size_t at = 0; at < text.size();) {
    const size_t end = pieceEnd(text, at);
    Correction piece = correctPiece(text.substr(at, end - at), options);
    result.text.append(piece.text);
    for (Edit& e : piece.edits) {
      e.offset += at;
      result.edits.push_back(std::move(e));
    }
    for (Edit& e : piece.unknown) {
      e.offset += at;
      result.unknown.push_back(std::move(e));
    }
    at = end;
  }
  return result;
}

}  // namespace nearword
