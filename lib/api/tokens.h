// A text's tokens: the spans between its Unicode word boundaries (ICU's
// UAX #29 rules), each a word of letters or not.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nearword::detail {

struct Token {
  size_t begin, end;
  bool word;  // letters, by ICU's rule status (not a number, blank or mark)
};

// The text's tokens, in order, covering it. Throws Error Internal when ICU
// fails.
std::vector<Token> tokensOf(std::string_view text);

// What a token that is no word does to the words on its sides, as a context
// model is learned and as correction in context reads a text: a full stop,
// a question or exclamation mark, or a blank line ends a sentence; a
// number, a symbol or any other mark parts the words; blanks, commas,
// semicolons, colons, quotes, brackets and dashes leave them a pair.
enum class Between { kPair, kParts, kEndsSentence };
Between betweenWords(std::string_view token);

}  // namespace nearword::detail
