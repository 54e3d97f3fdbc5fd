// One piece of text corrected: the steps that correction word by word
// (correct.cpp) and correction in context (correct_in_context.cpp) share,
// and those of each.
#pragma once

#include <nearword/nearword.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context_model.h"
#include "letter_fold.h"
#include "prefix_walk.h"
#include "sentence_choice.h"
#include "tokens.h"
#include "utf8_text.h"

namespace nearword::detail {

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
size_t letterCount(std::string_view w);

// The byte ranges of the text's blank-separated chunks whose words are
// never corrected: URLs, e-mail addresses, and chunks with bytes that are
// not UTF-8 (whose letters around the bytes may belong to one word).
std::vector<std::pair<size_t, size_t>> keptChunks(std::string_view text);

bool hasDigit(std::string_view w);

// Two capitals or more and no small letter: NASA and UTF, not PhD.
bool inCapitals(std::string_view w);

// Exact look-ups of words under a fold, one walk down the trie of either
// format: ln(freq + 1) of the most frequent word that folds alike, or none.
// Caseless, a word is also known by its other spellings under full case
// folding (Fuss for Fuß, STRASSE for Straße).
class KnownWords {
 public:
  KnownWords(const AnyDictionary& records, const AnyDictionary* extra, const LetterFold& fold)
      : walk_(records, extra), fold_(fold) {}

  std::optional<double> logFrequency(std::string_view w) {
    if (w.size() > static_cast<size_t>(kMaxWordLength)) return std::nullopt;
    queryLetters(w, decoded_);
    int64_t best = -1;
    const auto look = [&](const auto& letters) {
      folded_.clear();
      for (char32_t c : letters) folded_.push_back(fold_.of(c));
      auto found = [&](size_t end, int64_t freq) {
        if (end == folded_.size()) best = std::max(best, freq);
      };
      walk_.prefixes(folded_, 0, fold_, found);
    };
    look(decoded_);
    if (best < 0 && fold_.caseless)
      for (const std::u32string& other :
           fullFoldSpellings({decoded_.data(), decoded_.size()}, true))
        look(other);
    if (best < 0) return std::nullopt;
    return std::log1p(static_cast<double>(best));
  }

 private:
  PrefixWalk walk_;
  LetterFold fold_;
  std::vector<char32_t> decoded_;
  std::u32string folded_;
};

// One piece of text corrected, in named steps: its tokens; those kept as
// they are (keptAsItIs); the best change of every other word (bestChange),
// made once; a join of two words chosen over the two alone (joinAt); and
// the edits applied to the text.
class PieceCorrection {
 public:
  PieceCorrection(const Dictionary& dictionary, const AnyDictionary& records,
                  const AnyDictionary* extra, double lnZ, std::string_view text,
                  const CorrectOptions& options, const PairModel* context, std::string cacheOwner,
                  bool flatCounts)
      : dictionary_(dictionary),
        flatCounts_(flatCounts),
        context_(context),
        cacheOwner_(std::move(cacheOwner)),
        text_(text),
        options_(options),
        lnZ_(lnZ),
        tokens_(tokensOf(text)),
        kept_(keptChunks(text)),
        known_(records, extra, LetterFold{true, options.ignoreAccents}),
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
  // Each word kept, or changed by its best change, a join or a split.
  Correction runWordByWord();

  // The text with `edits` applied, in order.
  static Correction applied(std::string_view text, std::vector<Edit> edits,
                            std::vector<Edit> unknown);

  // The piece's words as slots of candidates, the best path through them,
  // and the edits of the words whose choice is not the word as typed.
  Correction runInContext();

  // Whether a word's first letter is a capital.
  static bool startsWithCapital(std::string_view w);

  // How the next word follows, after the token `between` that is no word.
  static Link linkAfter(std::string_view between, Link link);

  // A reading of the words `text` (one, or two a blank apart), with the
  // frequency of a word the dictionary gave (else looked up).
  Candidate candidateOf(const std::string& text, bool original,
                        std::optional<int64_t> freq = std::nullopt);

  // The candidates of a word as its suggestions and splits give them, the
  // word itself first: the same each time the word is met under the same
  // dictionary, models and options, so kept per thread for the words met
  // since (a text repeats its words).
  const std::vector<Candidate>& cachedCandidates(std::string_view w, bool known);

  // A word of the dictionary: itself, as likely typed as the model says a
  // word is typed right, and the words one edit from it, each as likely as
  // its typing, less the penalty for a right word taken for another.
  std::vector<Candidate> realWordCandidates(std::string_view w);

  // A word the dictionary lacks: itself, its suggestions and its splits.
  std::vector<Candidate> unknownWordCandidates(std::string_view w);

  // The candidates of the word at token i: itself first; for a word the
  // dictionary holds, the words one edit from it; for one it lacks, its
  // suggestions and splits. Keeping a word the dictionary lacks gains the
  // margin (and a name's more), as a change alone must gain it.
  Slot slotOf(size_t i, Link link);

  // The edit of slot s (token i) on the path: its chosen candidate, or, for
  // a word the dictionary lacks that is kept, its best other candidate
  // (reported as unknown); the others as alternatives, best first. None for
  // a word kept with no other candidate to report.
  std::optional<Edit> editOf(const std::vector<Slot>& slots, const std::vector<size_t>& path,
                             size_t s, size_t i);

  // known_.logFrequency of the word at token i, looked up once.
  const std::optional<double>& knownAt(size_t i);

  std::string_view wordAt(size_t i) const;

  // Whether the word at token i lies in a chunk kept as it is.
  bool protectedToken(size_t i) const;

  // Whether a word is kept without a look at its suggestions.
  bool keptAsItIs(size_t i);

  // A short word with a first capital and a full stop right after it: an
  // abbreviation (Mr., Dr., Jr., Calif.), which word lists seldom hold.
  bool abbreviation(size_t i) const;

  // A word joined by a hyphen to a word before or after it (topsy-turvy):
  // a part of a compound, which may be no word alone. It takes a larger
  // gain, as a name does, if less.
  bool inCompound(size_t i) const;

  // What keeping the word at i gains against a change: the margin, and
  // more for a name or a part of a compound.
  double keepMargin(size_t i) const;

  // A word with a first capital after the start of its sentence is most
  // likely a name, which no word list holds whole: it takes a larger gain.
  bool nameLike(size_t i) const;

  // The best change of one unknown word, as an edit (score: its gain over
  // keeping the word, whose log probability is that of a word of frequency
  // 0), or none.
  Edit bestChange(size_t i);

  // The split of `w` in two known words at a letter boundary that gains
  // the most, made `edit`'s change when it gains more than its change.
  void splitInTwo(std::string_view w, Edit& edit);

  // The log probability of a word as it stands or as its best change.
  double logProbability(size_t i, const Edit* change);

  // Each word's best change, made at most once (a join looks at the words
  // on both sides of a space, which are then looked at again alone); none
  // for a word kept as it is.
  std::optional<Edit>& changeOf(size_t i);

  // Whether the words at i and i + 2, one space apart, may be joined:
  // never a letter alone (the s of it's, an initial), a digit, a kept
  // chunk or bytes that are not UTF-8.
  bool joinable(size_t i) const;

  // Whether the words at i and i + 2, both of the dictionary, are more
  // likely `joined` than apart by more than the margin and a space's cost,
  // by the evidence there is: the context model's pairs, or else the
  // dictionary's counts, which say nothing when they are all equal (a
  // plain word list given one count).
  bool joinOfKnownWordsShown(size_t i, const std::string& joined);

  // The join of the words at i and i + 2 into a known word, when it is
  // likelier than the two as they stand (or as their best changes) by more
  // than the margin.
  std::optional<Edit> joinAt(size_t i);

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

}  // namespace nearword::detail
