// The query program's JSON answer line, shared by the query program and the
// Python module's lookup_many(json=True):
// [{"word":"...","freq":N,"distance":N},...] and a newline.
#pragma once

#include <nearword/nearword.h>

#include <string>
#include <string_view>

namespace nearword::detail {

// Appends the answer line of `matches`, with its newline, to `line`.
void appendAnswerLine(const Matches& matches, std::string& line);
// The same for the search's own storage of an answer.
void appendAnswerLine(const MatchStore& store, std::string& line);

// A word inside a JSON string: written as it stands, with a quote, a
// backslash or a control byte escaped and each byte that is not part of
// valid UTF-8 written as \ufffd, so that every line is valid JSON in UTF-8.
void appendJsonWord(std::string& line, std::string_view word);

// A decimal integer.
void appendDecimal(std::string& line, int value);

}  // namespace nearword::detail
