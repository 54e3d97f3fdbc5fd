// The token rules of a word list, in one place: the compile tool and
// parseDictionary both read lists through WordListScanner.
#pragma once

#include <cstdint>
#include <string_view>

namespace nearword::detail {

// One word and what follows it as its frequency.
struct WordListPair {
  std::string_view word;
  long wordLine = 0;
  // The whole token that stands where the frequency should be, and the line
  // it starts on; `value` is read from its sign and digits, exactly within
  // the 64-bit range, and `beyond64` says it lies outside it (the value is
  // then the nearest end).
  std::string_view frequencyToken;
  long frequencyLine = 0;
  int64_t value = 0;
  bool beyond64 = false;
  std::string_view frequencyDigits;  // the sign and digits that were read
  bool highByte = false;             // the word holds a byte of 128 or more
  bool zeroByte = false;             // the word holds a zero byte
};

enum class WordListStep {
  Pair,              // a word and its frequency
  End,               // only whitespace was left
  MissingFrequency,  // a word, then the end of the list
  NotANumber,        // a word, then a token that does not start a number
};

// Reads whitespace-separated tokens, a word and then its frequency, by the
// rules of formatted input in the C locale: whitespace is space, \t, \n, \v,
// \f and \r; the frequency is an optional sign and as many decimal digits as
// follow, so the digits end wherever a non-digit starts the next word
// ("apple 12pear 3" is apple 12, pear 3). A UTF-8 byte-order mark at the
// very start is passed over. Lines are counted from 1.
class WordListScanner {
 public:
  explicit WordListScanner(std::string_view text);
  // The next pair; on MissingFrequency and NotANumber, `pair` holds the word
  // and (for NotANumber) the token, and the list should be read no further.
  WordListStep next(WordListPair& pair);

 private:
  void skipWhitespace();
  const char* p_;
  const char* end_;
  long line_ = 1;
};

}  // namespace nearword::detail
