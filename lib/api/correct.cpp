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
#include <utility>
#include <vector>

#include "dictionary_impl.h"
#include "letter_fold.h"
#include "prefix_walk.h"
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
// What a word that looks like a name must gain beyond the margin.
constexpr double kNameMargin = 8.0;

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

// One piece of text corrected, in named steps: its tokens; those kept as
// they are (keptAsItIs); the best change of every other word (bestChange),
// made once; a join of two words chosen over the two alone (joinAt); and
// the edits applied to the text.
class PieceCorrection {
 public:
  PieceCorrection(const Dictionary& dictionary, const AnyDictionary& records, double lnZ,
                  std::string_view text, const CorrectOptions& options)
      : dictionary_(dictionary),
        text_(text),
        options_(options),
        lnZ_(lnZ),
        tokens_(tokensOf(text)),
        kept_(keptChunks(text)),
        known_(records, LetterFold{true, options.ignoreAccents}),
        changes_(tokens_.size()),
        looked_(tokens_.size(), 0) {
    suggestOptions_.limit = 1 + options.alternatives;
    suggestOptions_.maxDistance = options.maxDistance;
    suggestOptions_.ignoreAccents = options.ignoreAccents;
    suggestOptions_.model = options.model;
    // Short words within fewer edits: two edits turn a word of four
    // letters into almost any other.
    shortOptions_ = suggestOptions_;
    shortOptions_.maxDistance = std::min(options.maxDistance, 1);
  }

  Correction run() {
    Correction result;
    std::vector<Edit> edits;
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
      const double margin = options_.margin + (nameLike(i) ? kNameMargin : 0.0);
      if (change.score > margin && change.replacement != change.original)
        edits.push_back(std::move(change));
      else
        result.unknown.push_back(std::move(change));
    }
    size_t at = 0;
    for (const Edit& e : edits) {
      result.text.append(text_.substr(at, e.offset - at));
      result.text.append(e.replacement);
      at = e.offset + e.length;
    }
    result.text.append(text_.substr(at));
    result.edits = std::move(edits);
    return result;
  }

 private:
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
    if (known_.logFrequency(w)) return true;
    // A possessive or contraction of a known word (John's, Smiths').
    for (const std::string_view mark : {std::string_view("'"), std::string_view("\u2019")}) {
      const size_t apostrophe = w.find(mark);
      if (apostrophe != std::string_view::npos && apostrophe > 0 &&
          known_.logFrequency(w.substr(0, apostrophe)))
        return true;
    }
    // A letter alone (an initial, a variable) stands for too much to say.
    if (letterCount(w) < 2) return true;
    return inCapitals(w);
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
    if (const std::optional<double> k = known_.logFrequency(wordAt(i))) return *k - lnZ_;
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
  std::optional<Edit> joinAt(size_t i) {
    if (!joinable(i)) return std::nullopt;
    const std::string joined = std::string(wordAt(i)) + std::string(wordAt(i + 2));
    const std::optional<double> k = known_.logFrequency(joined);
    if (!k) return std::nullopt;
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
  const std::string_view text_;
  const CorrectOptions& options_;
  const double lnZ_;
  const std::vector<Token> tokens_;
  const std::vector<std::pair<size_t, size_t>> kept_;
  SuggestOptions suggestOptions_;
  SuggestOptions shortOptions_;
  KnownWords known_;
  std::vector<std::optional<Edit>> changes_;
  std::vector<char> looked_;
};

}  // namespace

Correction Dictionary::correctPiece(std::string_view text, const CorrectOptions& options) const {
  return PieceCorrection(*this, impl_->records, impl_->logTotal(), text, options).run();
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
