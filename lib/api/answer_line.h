// The JSON lines of the answers, one encoder for every front end (the
// query program, the Python module's lookup_many(json=True)): a lookup's
// [{"word":"...","freq":N,"distance":N},...], a suggestion's, with its
// score, and a correction's {"text":...,"edits":[...],"unknown":[...]},
// each with its newline.
#pragma once

#include <nearword/nearword.h>

#include <string>
#include <string_view>
#include <vector>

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
void appendDecimal(std::string& line, int64_t value);

// The answer line of suggestions: [{"word":...,"freq":...,"distance":...,
// "score":...},...], scores with three decimals.
void appendSuggestionLine(const std::vector<Suggestion>& suggestions, std::string& line);

// The JSON line of a correction: {"text":...,"edits":[...],"unknown":[...]},
// each edit {"offset","length","original","replacement","score",
// "alternatives"}, a score that is not finite as null.
void appendCorrectionLine(const Correction& correction, std::string& line);

}  // namespace nearword::detail
