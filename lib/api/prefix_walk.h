// The dictionary's words as the text code walks them, in either format:
// every word that a run of folded letters begins with. Shared by the
// correction's look-ups and the segmentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dictionary.h"
#include "letter_fold.h"
#include "open_dictionary.h"
#include "utf8_format.h"

namespace nearword::detail {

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
    } else if (at < letters.size() &&
               fold.ofByte(static_cast<unsigned char>(letter)) == letters[at]) {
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

// The dictionary's words as the text code walks them: from the root's
// group of either format (none in a dictionary without words), every word
// that the letters from a position begin with, under a fold.
class PrefixWalk {
 public:
  explicit PrefixWalk(const AnyDictionary& records) {
    if (records.utf8) {
      const Utf8Node* root = records.letters.records();
      if (root->value != 0) letterGroup_ = childGroup(root);
    } else {
      const Node* root = records.bytes.records();
      if (valueOf(root) != 0) firstGroup_ = childGroup(root);
    }
  }

  // found(end, freq) for each word that letters[at..end) spell.
  template <typename Found>
  void prefixes(const std::u32string& letters, size_t at, const LetterFold& fold,
                const Found& found) const {
    if (letterGroup_ != nullptr) prefixesUtf8(letterGroup_, letters, at, fold, found);
    if (firstGroup_ != nullptr) prefixesFirstFormat(firstGroup_, letters, at, fold, found);
  }

 private:
  const Node* firstGroup_ = nullptr;
  const Utf8Node* letterGroup_ = nullptr;
};

}  // namespace nearword::detail
