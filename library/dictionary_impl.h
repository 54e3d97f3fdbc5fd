// What a Dictionary holds, for the library's sources that answer from it.
#pragma once

#include <nearword/nearword.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "letter_fold.h"
#include "utf8_format.h"

namespace nearword {

struct Dictionary::Impl {
  AnyDictionary records;  // either format; records.utf8 says which
  size_t words = 0;

  // The fold a search under `fold` needs: `fold` itself, or no fold when
  // no letter of the dictionary is changed by it (a list of lower-case
  // words under a case fold), since then a search for the folded query
  // without a fold finds the same words at the same distances, at the
  // plain search's speed. The letters are looked at once per fold, on the
  // first search that asks.
  LetterFold searchFold(const LetterFold& fold) const;

  // The natural log of the sum of every word's frequency plus one: what a
  // word's ln(freq + 1) is taken from to make its log probability. Summed
  // once, on the first call.
  double logTotal() const;

 private:
  mutable std::once_flag summed_;
  mutable double logTotal_ = 0;
  // Per fold (caseless, accentless, both): whether a letter changes.
  mutable std::once_flag scanned_[3];
  mutable bool changes_[3] = {};
};

// The query as a search under `searched` takes it when `asked` is the fold
// the caller wants: folded here when the search runs without it.
inline void foldQuery(const LetterFold& asked, const LetterFold& searched,
                      std::vector<char32_t>& letters, std::string& bytes) {
  if (searched.any() || !asked.any()) return;
  for (char32_t& c : letters) c = asked.of(c);
  for (char& ch : bytes) ch = static_cast<char>(asked.ofByte(static_cast<unsigned char>(ch)));
}

}  // namespace nearword
