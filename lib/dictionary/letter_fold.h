// The folds under which a search takes two letters as equal: case (Unicode
// simple case folding of one code point) and accents (a letter and the first
// code point of its full canonical decomposition, when the rest are marks,
// general category M). With both, the accent fold comes first, then the
// case fold of the letter it gives. A fold maps one letter to one letter;
// the full case folds that change the number of letters (ß to ss, ﬁ to fi)
// are spellings of a whole word, which the search tries besides the word
// as typed (fullFoldSpellings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nearword::detail {

struct LetterFold {
  bool caseless = false;    // Straße and STRASSE's letters: ß and ẞ, a and A
  bool accentless = false;  // é, è, ê and e; ñ and n; å and a

  bool any() const { return caseless || accentless; }

  // The letter that stands for the class of `c`: itself without a fold, and
  // for a value that is no code point (kInvalidByteLetter and above).
  char32_t of(char32_t c) const;
  // A byte of the first format, whose letters have seven bits: A-Z to a-z
  // when caseless; accents are no part of seven bits.
  unsigned char ofByte(unsigned char c) const {
    return caseless && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
};

// The index of `fold` (not none) among the three folds, for what is kept
// per fold (a dictionary's scan of its letters, a compact alphabet's
// classes): caseless 0, accentless 1, both 2.
inline int foldIndex(const LetterFold& fold) {
  return fold.caseless && fold.accentless ? 2 : fold.caseless ? 0 : 1;
}

// Code points below this have their folds in a table made once.
constexpr char32_t kFoldTableLetters = 0x800;
// That table for the fold of `caseless` and `accentless`: entry c is
// LetterFold{caseless, accentless}.of(c), for c below kFoldTableLetters.
const char32_t* foldTable(bool caseless, bool accentless);

// The letters below kFoldTableLetters that fold to each folded letter f below
// it: members + start[f] to members + start[f + 1], ascending; and the few
// letters below it whose fold lies above it (Ⱥ, whose small letter is
// U+2C65): escaped[0] to escaped[escapedCount - 1], ascending.
struct FoldClasses {
  const uint16_t* start;  // kFoldTableLetters + 1 entries
  const char32_t* members;
  const char32_t* escaped;
  size_t escapedCount;
};
FoldClasses foldClasses(bool caseless, bool accentless);

// For a folded letter f below kFoldTableLetters, entry f is the largest code
// point of any plane that folds to f, so that a search through letters in
// ascending order can stop after it. Made on first use, from every code
// point: a few tens of milliseconds, once per fold and process.
const char32_t* classTopTable(bool caseless, bool accentless);

// Appends the full case fold of `c` to `into` when it is more than one
// letter (ß and ẞ: ss; ﬁ: fi; ŉ: ʼn) and says so; appends nothing and
// gives false for every other letter.
bool appendFullFold(char32_t c, std::u32string& into);

// `letters` with every letter of a full case fold of several letters
// replaced by them; whether there was one.
bool expandFullFolds(std::u32string& letters);

// The other spellings of `letters` that caseless matching takes as the
// same word, at most `most` of them: each letter whose full case fold is
// several letters written as them, and (with `sharpS`, for a dictionary
// that can hold ß) each "ss" written as ß, in every combination while
// there are few places to change, else the one with every such letter
// expanded. None for a word with no such place.
std::vector<std::u32string> fullFoldSpellings(std::u32string_view letters, bool sharpS,
                                              size_t most = 16);

}  // namespace nearword::detail
