// Word lists as people have them: a word and its count in the Parts' tokens
// (the default, read by readWordEntries as it stands), words without
// counts, counts before words, and fields split by a separator (CSV, TSV).
// Each other form is rewritten line for line into the tokens, so that the
// one reader checks every list and every message names the list's own line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader.h"

namespace nearword::detail {

// How a list is laid out, as the options ask.
struct ListLayout {
  bool countFirst = false;   // a line is COUNT WORD
  char separator = 0;        // 0: blanks part the fields; else this one byte does
  int64_t defaultCount = 1;  // the count of a line that holds a word alone
  bool defaultCountGiven = false;
  bool given() const { return countFirst || separator != 0 || defaultCountGiven; }
};

enum class ListForm {
  kPairs,       // words and counts as whitespace-separated tokens (the default)
  kWords,       // one word a line, no count
  kCountFirst,  // one count and one word a line
  kLines,       // a line is its fields, as the options say
};

// The form of `text`: kLines when the options ask for any; else what the
// list itself shows when that is unambiguous (every line a word alone and
// none a number: kWords; every line a number and then a word that is none:
// kCountFirst); else kPairs.
ListForm formOf(std::string_view text, const ListLayout& layout);

// `text` in form `form` rewritten into the tokens of kPairs in `out`, one
// line for each of its lines (kPairs is copied as it stands). A line that
// cannot be read is refused: its number, what is wrong, as a ListFault of
// kind kNotANumber.
ListResult rewriteList(std::string_view text, ListForm form, const ListLayout& layout,
                       std::string& out);

// How the summary names a form other than kPairs.
const char* formText(ListForm form);

}  // namespace nearword::detail
