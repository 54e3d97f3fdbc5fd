// The query program's answer line for a lookup, for lookup_many(json=True):
// [{"word":"...","freq":N,"distance":N},...] and a newline, byte for byte as
// `nearword DICT` writes it (tests/test_module.py holds the two together).
#pragma once

#include <string>

#include <nearword/nearword.h>

namespace nearword_python {

// Appends the answer line of `matches`, with its newline, to `line`. Words
// are written as they stand; a quote, a backslash or a control byte is
// escaped, so that every line is valid JSON.
void appendAnswerLine(const nearword::Matches& matches, std::string& line);

}  // namespace nearword_python
