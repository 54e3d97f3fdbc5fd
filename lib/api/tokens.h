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

}  // namespace nearword::detail
