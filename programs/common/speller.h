// What a speller's front ends (the ispell pipe, the Enchant provider)
// share: the rule by which a word of a text is right, and the dictionary
// with a user's words beside its own.
#pragma once

#include <nearword/nearword.h>

#include <span>
#include <string_view>
#include <vector>

// Whether `w` is right: a word longer than a dictionary word can be or
// holding a digit (a number, a code), one that known(w) says is a word, or
// the possessive or contraction of one (the part before an apostrophe,
// ASCII or typographic).
template <class Known>
bool rightWord(std::string_view w, const Known& known) {
  if (w.size() > nearword::kMaxWordBytes || w.find_first_of("0123456789") != std::string_view::npos)
    return true;
  if (known(w)) return true;
  for (const std::string_view mark : {std::string_view("'"), std::string_view("\u2019")}) {
    const size_t at = w.find(mark);
    if (at != std::string_view::npos && at > 0 && known(w.substr(0, at))) return true;
  }
  return false;
}

// `dictionary` with `words` beside it (Dictionary::withWords), but for the
// words its format cannot store (a letter beyond ASCII in the first
// format), which are left out: a user's words stay right by the front
// end's own list, and those it can hold are suggested.
inline nearword::Dictionary withStorableWords(const nearword::Dictionary& dictionary,
                                              const std::vector<nearword::WordFrequency>& words) {
  try {
    return dictionary.withWords(words);
  } catch (const nearword::Error&) {
  }
  std::vector<nearword::WordFrequency> storable;
  for (const nearword::WordFrequency& w : words) {
    try {
      (void)dictionary.withWords(std::span(&w, 1));
      storable.push_back(w);
    } catch (const nearword::Error&) {
    }
  }
  return dictionary.withWords(storable);
}
