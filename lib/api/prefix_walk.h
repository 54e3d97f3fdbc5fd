// The dictionary's words as the text code walks them, in either format:
// every word that a run of folded letters begins with. Shared by the
// correction's look-ups and the segmentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dictionary.h"
#include "formats.h"
#include "letter_fold.h"
#include "open_dictionary.h"
#include "record_view.h"
#include "utf8_format.h"

namespace nearword::detail {

// Every word of the dictionary that the letters from `letters[at]` begin
// with, below `group`, a sibling group of the format F (ByteRecords,
// Utf8Records or CompactRecords: the engines' view of the records,
// formats.h), folded as
// `fold` says: `found(end, freq)` for each, end the index after its last
// letter, the most frequent when several fold alike.
template <class F, typename Found>
void prefixesBelow(const typename F::Record* group, const std::u32string& letters, size_t at,
                   const LetterFold& fold, const Found& found) {
  for (const typename F::Record* r = group;; ++r) {
    const auto letter = F::letter(r);
    if (letter == 0) {
      found(at, F::frequency(r));
    } else if (at < letters.size() && F::foldedCodePoint(fold, letter) == letters[at]) {
      prefixesBelow<F>(F::child(r), letters, at + 1, fold, found);
    }
    if (F::last(r)) return;
  }
}

// The dictionary's words as the text code walks them: from the root of
// either format, every word that the letters from a position begin with,
// under a fold; those of the words added beside the file's (`extra`, when
// there are any) as well.
class PrefixWalk {
 public:
  PrefixWalk(const AnyDictionary& records, const AnyDictionary* extra)
      : records_(records), extra_(extra) {}

  // found(end, freq) for each word that letters[at..end) spell.
  template <typename Found>
  void prefixes(const std::u32string& letters, size_t at, const LetterFold& fold,
                const Found& found) const {
    const auto walk = [&](auto format, const auto* root, size_t) {
      using F = decltype(format);
      // A dictionary without words has a root of value 0 and no group.
      if (F::anyWord(root)) prefixesBelow<F>(F::child(root), letters, at, fold, found);
    };
    withRecords(records_, walk);
    if (extra_ != nullptr) withRecords(*extra_, walk);
  }

 private:
  const AnyDictionary& records_;
  const AnyDictionary* extra_;
};

}  // namespace nearword::detail
