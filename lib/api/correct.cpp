// Text corrected word by word between its Unicode word boundaries (ICU):
// the tokens, those kept as they are, the best change of each other word,
// joins and splits, and a long text in pieces.
#include <nearword/nearword.h>

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context_impl.h"
#include "dictionary_impl.h"
#include "error_model_impl.h"
#include "piece_correction.h"
#include "utf8_text.h"

namespace nearword::detail {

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

Correction PieceCorrection::runWordByWord() {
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

Correction PieceCorrection::applied(std::string_view text, std::vector<Edit> edits,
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

const std::optional<double>& PieceCorrection::knownAt(size_t i) {
  if (!knownLooked_[i]) {
    knownLooked_[i] = 1;
    knownOf_[i] = known_.logFrequency(wordAt(i));
  }
  return knownOf_[i];
}

std::string_view PieceCorrection::wordAt(size_t i) const {
  return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
}

bool PieceCorrection::protectedToken(size_t i) const {
  for (const auto& [b, e] : kept_)
    if (tokens_[i].begin < e && tokens_[i].end > b) return true;
  return false;
}

bool PieceCorrection::keptAsItIs(size_t i) {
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

bool PieceCorrection::abbreviation(size_t i) const {
  const std::string_view w = wordAt(i);
  return letterCount(w) <= 5 && startsWithCapital(w) && i + 1 < tokens_.size() &&
         text_.substr(tokens_[i + 1].begin, 1) == ".";
}

bool PieceCorrection::inCompound(size_t i) const {
  const auto hyphen = [&](size_t k) {
    const std::string_view t = wordAt(k);
    return t == "-" || t == "\u2010";
  };
  return (i >= 2 && hyphen(i - 1) && tokens_[i - 2].word) ||
         (i + 2 < tokens_.size() && hyphen(i + 1) && tokens_[i + 2].word);
}

double PieceCorrection::keepMargin(size_t i) const {
  return options_.margin + (nameLike(i) ? kNameMargin : inCompound(i) ? kCompoundMargin : 0.0);
}

bool PieceCorrection::nameLike(size_t i) const {
  if (options_.capitalizedNouns) return false;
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

Edit PieceCorrection::bestChange(size_t i) {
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

void PieceCorrection::splitInTwo(std::string_view w, Edit& edit) {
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

double PieceCorrection::logProbability(size_t i, const Edit* change) {
  if (const std::optional<double> k = knownAt(i)) return *k - lnZ_;
  const double keep = -lnZ_;
  return change != nullptr && change->score > options_.margin ? keep + change->score : keep;
}

std::optional<Edit>& PieceCorrection::changeOf(size_t i) {
  if (!looked_[i]) {
    looked_[i] = 1;
    if (!keptAsItIs(i)) changes_[i] = bestChange(i);
  }
  return changes_[i];
}

bool PieceCorrection::joinable(size_t i) const {
  if (!options_.segment || i + 2 >= tokens_.size() || !tokens_[i + 2].word || wordAt(i + 1) != " ")
    return false;
  for (const size_t k : {i, i + 2}) {
    const std::string_view w = wordAt(k);
    if (letterCount(w) < 2 || protectedToken(k) || !isValidUtf8(w) || hasDigit(w)) return false;
  }
  return true;
}

bool PieceCorrection::joinOfKnownWordsShown(size_t i, const std::string& joined) {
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

std::optional<Edit> PieceCorrection::joinAt(size_t i) {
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

}  // namespace nearword::detail

using namespace nearword::detail;

namespace nearword {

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
  return PieceCorrection(*this, impl_->records, impl_->extraRecords(), impl_->logTotal(), text,
                         options, context, std::move(owner), impl_->flatCounts())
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
