// The word boundaries of a text, by ICU.
#include "tokens.h"

#include <nearword/nearword.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <string>

namespace nearword::detail {

namespace {

// One word iterator of ICU per thread, made on first use: opening one
// reads the break rules, far more work than a line of text needs.
struct WordBreaks {
  UBreakIterator* iterator = nullptr;
  ~WordBreaks() {
    if (iterator != nullptr) ubrk_close(iterator);
  }
};

// The iterator keeps the text and position of its last use on this thread, so a caller sets its
// own text before walking it.
UBreakIterator* wordBreaks() {
  thread_local WordBreaks breaks;
  if (breaks.iterator == nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    breaks.iterator = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_FAILURE(status)) {
      breaks.iterator = nullptr;
      throw Error(ErrorKind::Internal,
                  std::string("nearword: ICU word boundaries: ") + u_errorName(status));
    }
  }
  return breaks.iterator;
}

}  // namespace

std::vector<Token> tokensOf(std::string_view text) {
  std::vector<Token> tokens;
  if (text.empty()) return tokens;
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* breaks = wordBreaks();
  // ICU calls do nothing once status holds a failure, so the one check below covers utext_openUTF8
  // as well.
  ubrk_setUText(breaks, &ut, &status);
  if (U_FAILURE(status)) {
    utext_close(&ut);
    throw Error(ErrorKind::Internal,
                std::string("nearword: ICU word boundaries: ") + u_errorName(status));
  }
  int32_t start = ubrk_first(breaks);
  // The boundaries are byte offsets into the UTF-8, and each end is the next start, so the tokens
  // leave no gap: "Hi, you" gives [0,2), [2,3), [3,4) and [4,7).
  for (int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks)) {
    // The status belongs to the boundary just reached, so it describes the token ending there. The
    // range below takes in letters, kana and ideographs; numbers lie under it.
    const int32_t rule = ubrk_getRuleStatus(breaks);
    tokens.push_back({static_cast<size_t>(start), static_cast<size_t>(end),
                      rule >= UBRK_WORD_LETTER && rule < UBRK_WORD_IDEO_LIMIT});
  }
  utext_close(&ut);
  return tokens;
}

Between betweenWords(std::string_view token) {
  // Tested first, since a full stop would otherwise count as a mark that parts: "?" ends the
  // sentence, "7" parts, ", " leaves a pair.
  if (token.find_first_of(".!?") != std::string_view::npos ||
      token.find("\n\n") != std::string_view::npos)
    return Between::kEndsSentence;
  if (token.find_first_not_of(" \t\r\n,;:\"'()[]{}-\u2014\u2013") != std::string_view::npos)
    return Between::kParts;
  return Between::kPair;
}

}  // namespace nearword::detail
