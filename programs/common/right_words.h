// The rule by which a speller's front ends (the ispell pipe, the Enchant
// provider) take a word of a text as right.
#pragma once

#include <nearword/nearword.h>

#include <string_view>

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
