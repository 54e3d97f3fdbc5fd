// Shared by the fuzz targets: checks that abort with a message (so that the
// fuzzer and the replay both see a crash), a scratch file for inputs that the
// code under test reads by path, and the word set of a node array (the strict
// reader of answer lines is in tests/support.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary.h"
#include "support.h"

// The library's internals, which these tests and tools drive directly.
using namespace nearword::detail;

// The corpus file being replayed, printed when a check fails; null under the
// fuzzer, which saves the input itself.
extern const char* fuzzInputName;

// Aborts with `what` on stderr unless `ok`.
void require(bool ok, const std::string& what);

// Writes the input to this process's scratch file and returns its path.
const char* writeScratch(const uint8_t* data, size_t size);

// Aborts unless a loader's refusal of the file at `path` is as the programs
// report it: status 3 and one line "Invalid dictionary: PATH: WHAT".
void requireRefusal(const char* path, const std::string& error, int status);

// The optimal string alignment distance of a and b when it is at most `cap`,
// else cap + 1; only the band of cells within `cap` of the diagonal is
// computed. Bytes of 128 and more in `a` equal nothing, as in the search.
int osaWithin(const std::string& a, const std::string& b, int cap);

// Each distinct word (first frequency kept) with its osaWithin distance
// from the query under `cap`.
struct ScoredWord {
  std::string word;
  int32_t freq;
  int distance;
};
std::vector<ScoredWord> scoreWords(const WordList& words, const std::string& query, int cap);

// The scored words within `budget` (distance 0 only when the budget is 0 or
// less; a budget above the cap they were scored with finds too few), as
// "word freq distance" lines in ranked order.
std::vector<std::string> matchesWithin(const std::vector<ScoredWord>& scored, int budget);

// What bruteForce (tests/support.h) gives, with osaWithin: fast enough for
// words of a thousand letters.
std::vector<std::string> scanMatches(const WordList& words, const std::string& query, int budget);

// The lines of bruteForce in the AnswerItem form ("word freq distance").
std::vector<std::string> answerLines(const std::vector<AnswerItem>& items);

// Every word of a node array that validateDictionary accepted, with its
// frequency, found by following the child offsets from the root.
WordList wordsOf(const std::vector<Node>& nodes);
