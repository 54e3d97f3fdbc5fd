// Text without spaces split into its likeliest words by the dictionary's
// frequencies, by dynamic programming over log probabilities.
#include <nearword/nearword.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context_impl.h"
#include "context_model.h"
#include "dictionary_impl.h"
#include "letter_fold.h"
#include "prefix_walk.h"
#include "utf8_text.h"

using namespace nearword::detail;

namespace nearword {

namespace {

// The longest piece that segmentation takes for an unknown word, and what
// each of its letters costs: an unknown word of k letters is e^(3.5 k)
// times less likely than a known word of frequency 0.
constexpr size_t kMaxUnknown = 24;
// The longest run of capitals taken for an acronym.
constexpr size_t kMaxAcronym = 8;
constexpr double kUnknownLetter = 3.5;

// A letter that a word can hold: what the word boundaries of a search box
// or a page keep together. Anything else (blanks, punctuation, digits, the
// letters of an invalid byte) stands as it is between the words.
bool wordLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
  return c < kInvalidByteLetter;
}

bool digit(char32_t c) { return c >= '0' && c <= '9'; }

// In context: the least log probability of a word under the dictionary,
// and how many readings of a run's first letters are kept at each letter.
constexpr double kLeastWordLogProbability = -20.0;
constexpr size_t kBeam = 6;
// In context, a piece scores this share of its log probability after the
// word before under the model, and the rest of its log probability under
// the dictionary alone: pairs learned from text that splits a word the
// dictionary holds (can not, in to, to day) would otherwise split it too.
constexpr double kContextShare = 0.6;

}  // namespace

namespace {

// Text split into its likeliest words, in named steps: the text as folded
// letters, each with the bytes it came from; each run of word letters split
// by dynamic programming over log probabilities (splitRun), each piece
// scored as a word of the dictionary (exactPieces) or one within edits
// (piecesWithinEdits), or as an unknown word; and the run written back
// with spaces at the cuts (writeSplit).
class Segmentation {
 public:
  Segmentation(const Dictionary& dictionary, const AnyDictionary& records,
               const AnyDictionary* extra, double lnZ, std::string_view text, int maxDistance,
               const PairModel* context)
      : dictionary_(dictionary),
        walk_(records, extra),
        text_(text),
        lnZ_(lnZ),
        maxDistance_(maxDistance),
        context_(context) {
    // NFC runs kept as they were written: the answer keeps the text's own
    // bytes.
    for (size_t at = 0; at < text.size();) {
      char32_t c = 0;
      int n = decodeUtf8At(text.substr(at), c);
      if (n == 0) {
        c = kInvalidByteLetter + static_cast<unsigned char>(text[at]);
        n = 1;
      }
      starts_.push_back(at);
      letters_.push_back(c < kInvalidByteLetter ? fold_.of(c) : c);
      at += static_cast<size_t>(n);
    }
    starts_.push_back(text.size());
  }

  std::string run() {
    std::string out;
    std::optional<uint32_t> before = kSentenceStart;  // in context: the word before a run
    for (size_t at = 0; at < letters_.size();) {
      if (!wordLetter(letters_[at])) {
        // A number that touches the word before it stands apart from it.
        if (digit(letters_[at]) && at > 0 && wordLetter(letters_[at - 1])) out.push_back(' ');
        if (letters_[at] == '.' || letters_[at] == '!' || letters_[at] == '?')
          before = kSentenceStart;
        else if (letters_[at] != ' ')
          before = std::nullopt;
        out.append(bytesOf(at, at + 1));
        ++at;
        continue;
      }
      size_t end = at;
      while (end < letters_.size() && wordLetter(letters_[end])) ++end;
      if (at > 0 && digit(letters_[at - 1]) && !ordinal(at, end)) out.push_back(' ');
      if (context_ != nullptr)
        before = splitRunInContext(at, end, before);
      else
        splitRun(at, end);
      writeSplit(at, end - at, out);
      at = end;
    }
    return out;
  }

 private:
  // Whether the run [at, end) is the suffix of an ordinal (2nd, 21st, 3rd,
  // 4th) after its digits.
  bool ordinal(size_t at, size_t end) const {
    if (end - at != 2) return false;
    const std::u32string s = letters_.substr(at, 2);
    const char32_t d = letters_[at - 1];
    const bool teen = at >= 2 && letters_[at - 2] == '1';
    if (s == U"th") return true;
    if (teen) return false;
    return (s == U"st" && d == '1') || (s == U"nd" && d == '2') || (s == U"rd" && d == '3');
  }

  // The text's bytes of letters [from, to).
  std::string_view bytesOf(size_t from, size_t to) const {
    return text_.substr(starts_[from], starts_[to] - starts_[from]);
  }

  // The piece [i, stop) of the run from `at`, no word of the dictionary: an
  // acronym (below), as likely as a word of frequency 0; else an unknown
  // word.
  double unknownPiece(size_t at, size_t i, size_t stop) const {
    return acronym(at, i, stop) ? -lnZ_ : unknown(stop - i);
  }

  // Whether the piece is two to kMaxAcronym capitals that the run's case
  // sets apart: a small letter or the run's end on each side
  // (theSIGPLANnotices).
  bool acronym(size_t at, size_t i, size_t stop) const {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text_[starts_[k]]); };
    const auto capital = [&](size_t k) { return byte(k) >= 'A' && byte(k) <= 'Z'; };
    const auto small = [&](size_t k) { return byte(k) >= 'a' && byte(k) <= 'z'; };
    if (stop - i < 2 || stop - i > kMaxAcronym) return false;
    for (size_t k = at + i; k < at + stop; ++k)
      if (!capital(k)) return false;
    if (i > 0 && !small(at + i - 1)) return false;
    return at + stop == letters_.size() || !wordLetter(letters_[at + stop]) || small(at + stop);
  }

  // A piece that is no word of the dictionary is an unknown word, the less
  // likely the longer: ln(1/total), less kUnknownLetter a letter.
  double unknown(size_t letters) const {
    return -lnZ_ - kUnknownLetter * static_cast<double>(letters);
  }

  // The split of the run of word letters [at, end): best_[k] is the log
  // probability of the best split of its first k letters, from_[k] where
  // its last piece starts, spelled_[k] the word that piece stands for when
  // it was found within edits (empty for the text's own letters).
  void splitRun(size_t at, size_t end) {
    const size_t n = end - at;
    best_.assign(n + 1, -HUGE_VAL);
    from_.assign(n + 1, 0);
    spelled_.assign(n + 1, std::string());
    best_[0] = 0;
    const std::u32string run = letters_.substr(at, n);
    for (size_t i = 0; i < n; ++i) {
      if (best_[i] == -HUGE_VAL) continue;
      for (size_t stop = i + 1; stop <= n && stop - i <= kMaxUnknown; ++stop)
        relax(i, stop, unknownPiece(at, i, stop));
      if (maxDistance_ <= 0)
        exactPieces(run, i);
      else
        piecesWithinEdits(at, i, n);
    }
  }

  void relax(size_t i, size_t stop, double logp, std::string_view word = {}) {
    if (best_[i] + logp > best_[stop]) {
      best_[stop] = best_[i] + logp;
      from_[stop] = i;
      spelled_[stop] = word;
    }
  }

  // Every word of the dictionary that the run's letters from i begin with.
  void exactPieces(const std::u32string& run, size_t i) {
    auto found = [&](size_t stop, int64_t freq) {
      if (stop > i)
        relax(i, stop, std::log1p(static_cast<double>(std::max<int64_t>(freq, 0))) - lnZ_);
    };
    walk_.prefixes(run, i, fold_, found);
  }

  // Pieces from i within maxDistance edits: each piece of up to the longest
  // word looked up, at its cost under the built-in model.
  void piecesWithinEdits(size_t at, size_t i, size_t n) {
    forPiecesWithinEdits(at, i, n, [&](size_t stop, double logp, std::string_view word) {
      relax(i, stop, logp, word);
    });
  }

  // piece(stop, log probability, word) for the pieces from i that lie
  // within the distance of a word: the word (empty when it is the piece
  // itself) and its log probability, less its typing's cost.
  template <typename Piece>
  void forPiecesWithinEdits(size_t at, size_t i, size_t n, const Piece& piece) {
    const ErrorModel& model = ErrorModel::builtin();
    LookupOptions options;
    options.ignoreCase = true;
    options.limit = 1;
    for (size_t stop = i + 1; stop <= n && stop - i <= 40; ++stop) {
      const std::string text(bytesOf(at + i, at + stop));
      const Matches m = dictionary_.lookup(text, maxDistance_, options);
      if (m.empty()) continue;
      const double logp = std::log1p(static_cast<double>(std::max<int64_t>(m[0].freq, 0))) - lnZ_;
      if (m[0].distance == 0)
        piece(stop, logp, std::string_view());
      else
        piece(stop, logp - model.cost(text, m[0].word), m[0].word);
    }
  }

  // A reading of a run's first letters in context: its log probability,
  // its last word in the model (or none), and where its last piece starts
  // with the reading it follows.
  struct Reading {
    double score;
    std::optional<uint32_t> last;
    size_t from;
    size_t previous;  // index into the readings at `from`
    std::string spelled;
  };

  // The split of the run [at, end) that the context model, the
  // dictionary's words and the unknown pieces make likeliest after the word
  // `before` (each piece scored by both, kContextShare of it the model's): a
  // beam of kBeam readings at each letter, one per last word.
  // Fills from_ and spelled_ as splitRun does; returns the run's last word.
  std::optional<uint32_t> splitRunInContext(size_t at, size_t end, std::optional<uint32_t> before) {
    const size_t n = end - at;
    std::vector<std::vector<Reading>> readings(n + 1);
    readings[0].push_back({0, before, 0, 0, {}});
    const std::u32string run = letters_.substr(at, n);
    for (size_t i = 0; i < n; ++i) {
      if (readings[i].empty()) continue;
      // A piece that is a word of the dictionary is at least as likely as
      // its rarest words; an unknown piece keeps its own, lower, odds.
      auto extend = [&](size_t stop, std::optional<uint32_t> id, double dictionary,
                        std::string_view spelled, bool word = true) {
        const double lower = context_->lowerOrder(
            id, word ? std::max(dictionary, kLeastWordLogProbability) : dictionary);
        for (size_t r = 0; r < readings[i].size(); ++r) {
          const Reading& from = readings[i][r];
          const double score = from.score +
                               kContextShare * context_->logProbability(from.last, id, lower) +
                               (1 - kContextShare) * dictionary;
          keep(readings[stop], {score, id, i, r, std::string(spelled)});
        }
      };
      for (size_t stop = i + 1; stop <= n && stop - i <= kMaxUnknown; ++stop) {
        const bool isAcronym = acronym(at, i, stop);
        extend(stop, std::nullopt, isAcronym ? -lnZ_ : unknown(stop - i), {}, isAcronym);
      }
      if (maxDistance_ <= 0) {
        walk_.prefixes(run, i, fold_, [&](size_t stop, int64_t freq) {
          if (stop > i)
            extend(stop, context_->idOf(contextKey(bytesOf(at + i, at + stop))),
                   std::log1p(static_cast<double>(std::max<int64_t>(freq, 0))) - lnZ_, {});
        });
      } else {
        forPiecesWithinEdits(at, i, n, [&](size_t stop, double logp, std::string_view word) {
          const std::string_view w = word.empty() ? bytesOf(at + i, at + stop) : word;
          extend(stop, context_->idOf(contextKey(w)), logp, word);
        });
      }
    }
    // The best reading of the whole run, its pieces back to the start.
    size_t best = 0;
    for (size_t r = 1; r < readings[n].size(); ++r)
      if (readings[n][r].score > readings[n][best].score) best = r;
    from_.assign(n + 1, 0);
    spelled_.assign(n + 1, std::string());
    const std::optional<uint32_t> last = readings[n][best].last;
    for (size_t k = n, r = best; k > 0;) {
      const Reading& reading = readings[k][r];
      from_[k] = reading.from;
      spelled_[k] = reading.spelled;
      k = reading.from;
      r = reading.previous;
    }
    return last;
  }

  // `reading` among the beam's: one per last word, the kBeam best.
  static void keep(std::vector<Reading>& beam, Reading reading) {
    for (Reading& r : beam)
      if (r.last == reading.last) {
        if (reading.score > r.score) r = std::move(reading);
        return;
      }
    if (beam.size() < kBeam) {
      beam.push_back(std::move(reading));
      return;
    }
    size_t worst = 0;
    for (size_t r = 1; r < beam.size(); ++r)
      if (beam[r].score < beam[worst].score) worst = r;
    if (reading.score > beam[worst].score) beam[worst] = std::move(reading);
  }

  // The run of n letters from at, as splitRun cut it, a space at each cut.
  void writeSplit(size_t at, size_t n, std::string& out) const {
    std::vector<size_t> cuts;
    for (size_t k = n; k > 0; k = from_[k]) cuts.push_back(k);
    std::reverse(cuts.begin(), cuts.end());
    size_t piece = 0;
    for (const size_t cut : cuts) {
      if (piece > 0) out.push_back(' ');
      if (spelled_[cut].empty())
        out.append(bytesOf(at + piece, at + cut));
      else
        out.append(spelled_[cut]);
      piece = cut;
    }
  }

  const Dictionary& dictionary_;
  const PrefixWalk walk_;
  const std::string_view text_;
  const double lnZ_;
  const int maxDistance_;
  const PairModel* context_;  // none: the dictionary's frequencies alone
  const LetterFold fold_{true, false};
  std::vector<size_t> starts_;  // byte offset of each letter; one more at the end
  std::u32string letters_;
  std::vector<double> best_;
  std::vector<size_t> from_;
  std::vector<std::string> spelled_;
};

}  // namespace

std::string Dictionary::segment(std::string_view text, int maxDistance,
                                const ContextModel* context) const {
  if (!impl_) return std::string(text);
  return Segmentation(*this, impl_->records, impl_->extraRecords(), impl_->logTotal(), text,
                      std::min(maxDistance, kMaxSuggestDistance),
                      context != nullptr ? &context->impl_->model : nullptr)
      .run();
}

}  // namespace nearword
