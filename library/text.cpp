// Text: words that run together split by the dictionary's frequencies.
#include <nearword/nearword.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_impl.h"
#include "letter_fold.h"
#include "utf8_text.h"

namespace nearword {

double Dictionary::Impl::logTotal() const {
  std::call_once(summed_, [&] {
    double total = 0;
    if (records.utf8) {
      const Utf8Node* r = records.letters.records();
      for (size_t i = 1, n = records.letters.count(); i < n; ++i)
        if (letterOf(r[i]) == 0) total += frequencyOf(r[i]) + 1.0;
    } else {
      const Node* r = records.bytes.records();
      for (size_t i = 1, n = records.bytes.count(); i < n; ++i) {
        if (letterOf(&r[i]) != 0) continue;
        total += frequencyAt(&r[i]) + 1.0;
        if (valueOf(&r[i]) == kFrequencyEscape) ++i;  // the escape word
      }
    }
    logTotal_ = std::log(std::max(total, 1.0));
  });
  return logTotal_;
}

namespace {

// Every word of the dictionary that the letters from `letters[at]` begin
// with, folded as `fold` says: `found(end, freq)` for each, end the index
// after its last letter, the most frequent when several fold alike.
template <typename Found>
void prefixesFirstFormat(const Node* group, const std::u32string& letters, size_t at,
                         const LetterFold& fold, const Found& found) {
  for (const Node* r = group;; ++r) {
    const unsigned letter = letterOf(r);
    if (letter == 0) {
      found(at, frequencyAt(r));
    } else if (at < letters.size() && fold.ofByte(static_cast<unsigned char>(letter)) == letters[at]) {
      prefixesFirstFormat(childGroup(r), letters, at + 1, fold, found);
    }
    if (isLast(r)) return;
  }
}

template <typename Found>
void prefixesUtf8(const Utf8Node* group, const std::u32string& letters, size_t at,
                  const LetterFold& fold, const Found& found) {
  for (const Utf8Node* r = group;; ++r) {
    const char32_t letter = letterOf(*r);
    if (letter == 0) {
      found(at, frequencyOf(*r));
    } else if (at < letters.size() && fold.of(letter) == letters[at]) {
      prefixesUtf8(childGroup(r), letters, at + 1, fold, found);
    }
    if (isLast(*r)) return;
  }
}

// A letter that a word can hold: what the word boundaries of a search box
// or a page keep together. Anything else (blanks, punctuation, digits, the
// letters of an invalid byte) stands as it is between the words.
bool wordLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'';
  return c < kInvalidByteLetter;
}

}  // namespace

std::string Dictionary::segment(std::string_view text, int maxDistance) const {
  if (!impl_) return std::string(text);
  // The text as letters, each with the bytes it came from, NFC runs kept
  // as they were written (the answer keeps the text's own bytes).
  std::vector<size_t> starts;  // byte offset of each letter; one more at the end
  std::u32string letters;
  const LetterFold fold{true, false};
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    int n = decodeUtf8At(text.substr(at), c);
    if (n == 0) {
      c = kInvalidByteLetter + static_cast<unsigned char>(text[at]);
      n = 1;
    }
    starts.push_back(at);
    letters.push_back(c < kInvalidByteLetter ? fold.of(c) : c);
    at += static_cast<size_t>(n);
  }
  starts.push_back(text.size());
  const double lnZ = impl_->logTotal();
  const bool utf8 = impl_->records.utf8;
  // The root's group, or none in a dictionary without words (value 0).
  const Node* firstGroup = nullptr;
  const Utf8Node* letterGroup = nullptr;
  if (utf8) {
    const Utf8Node* root = impl_->records.letters.records();
    if (root->value != 0) letterGroup = childGroup(root);
  } else {
    const Node* root = impl_->records.bytes.records();
    if (valueOf(root) != 0) firstGroup = childGroup(root);
  }
  // A letter no word covers costs as an unknown word of one letter: below
  // every split into known words.
  const double unknown = -2 * lnZ - 10;
  std::string out;
  size_t at = 0;
  while (at < letters.size()) {
    if (!wordLetter(letters[at])) {
      out.append(text.substr(starts[at], starts[at + 1] - starts[at]));
      ++at;
      continue;
    }
    // A run of word letters, split by dynamic programming: best[k] is the
    // log probability of the best split of its first k letters.
    size_t end = at;
    while (end < letters.size() && wordLetter(letters[end])) ++end;
    const size_t n = end - at;
    std::vector<double> best(n + 1, -HUGE_VAL);
    std::vector<size_t> from(n + 1, 0);
    // The word a piece stands for when it was found within edits; empty
    // for the text's own letters.
    std::vector<std::string> spelled(n + 1);
    best[0] = 0;
    const std::u32string run = letters.substr(at, n);
    for (size_t i = 0; i < n; ++i) {
      if (best[i] == -HUGE_VAL) continue;
      auto relax = [&](size_t stop, double logp, std::string_view word = {}) {
        if (best[i] + logp > best[stop]) {
          best[stop] = best[i] + logp;
          from[stop] = i;
          spelled[stop] = word;
        }
      };
      relax(i + 1, unknown);
      auto found = [&](size_t stop, int32_t freq) {
        if (stop > i) relax(stop, std::log1p(std::max(freq, 0)) - lnZ);
      };
      if (maxDistance <= 0) {
        if (letterGroup != nullptr) prefixesUtf8(letterGroup, run, i, fold, found);
        if (firstGroup != nullptr) prefixesFirstFormat(firstGroup, run, i, fold, found);
      } else {
        // Pieces within maxDistance edits: each piece of up to the longest
        // word looked up, at its cost under the built-in model.
        const ErrorModel& model = ErrorModel::builtin();
        for (size_t stop = i + 1; stop <= n && stop - i <= 40; ++stop) {
          std::string piece;
          for (size_t k = at + i; k < at + stop; ++k) piece.append(text.substr(starts[k], starts[k + 1] - starts[k]));
          LookupOptions options;
          options.ignoreCase = true;
          options.limit = 1;
          const Matches m = lookup(piece, maxDistance, options);
          if (m.empty()) continue;
          if (m[0].distance == 0)
            relax(stop, std::log1p(std::max(m[0].freq, 0)) - lnZ);
          else
            relax(stop, std::log1p(std::max(m[0].freq, 0)) - lnZ - model.cost(piece, m[0].word),
                  m[0].word);
        }
      }
    }
    std::vector<size_t> cuts;
    for (size_t k = n; k > 0; k = from[k]) cuts.push_back(k);
    std::reverse(cuts.begin(), cuts.end());
    size_t piece = 0;
    for (const size_t cut : cuts) {
      if (piece > 0) out.push_back(' ');
      if (spelled[cut].empty())
        out.append(text.substr(starts[at + piece], starts[at + cut] - starts[at + piece]));
      else
        out.append(spelled[cut]);
      piece = cut;
    }
    at = end;
  }
  return out;
}

}  // namespace nearword
