// nearword-compile: turns a word list into the compiled dictionary that
// nearword loads, with a checking reader that never drops a word silently and
// a writer that replaces the old dictionary only after a complete write.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "dictionary.h"

// Exit statuses; kExitInvalidDictionary (3) and kExitFileNotFound (255) come
// from the loader.
constexpr int kExitUsage = 1;
constexpr int kExitBadWordList = 2;
constexpr int kExitOutputFailed = 4;
constexpr int kExitTooManyNodes = 5;

// Why a word that was read is not stored. The compiled format has 7-bit
// letters, no encoding for a negative frequency and a 1023-letter limit; a
// zero byte would end the word early, so such a word is skipped whole.
enum class SkipReason { ZeroByte, HighByte, TooLong, NegativeFrequency };
constexpr int kSkipReasons = 4;
// Examples kept per reason for the summary.
constexpr int kSkipExamples = 3;

struct SkippedWord {
  long line;
  std::string word;  // printable form, shortened
};

struct WordListReport {
  long wordsRead = 0;      // word and frequency pairs
  long wordsInserted = 0;  // pairs handed to insert(); duplicates included
  long skipped[kSkipReasons] = {};
  std::vector<SkippedWord> examples[kSkipReasons];
  long clamped = 0;        // stored words whose frequency was clamped
  long totalSkipped() const;
};

// Reads the word list held in `text` (a whole file) into the trie below
// `root`, by the token rules of parseDictionary: whitespace-separated tokens,
// a word and then a frequency read as a formatted integer, whose digits end
// wherever a non-digit starts the next word. A UTF-8 byte-order mark at the
// start is ignored. Words the format cannot hold are skipped and counted.
// With `clamp`, frequencies above INT32_MAX become INT32_MAX. Returns "" or,
// for a frequency that cannot be read, "LINE: what is wrong"; reading then
// stops and nothing is added to the trie. The trie's nodes point at nothing
// in `text`, but the words are read from it until the trie is built.
std::string readWordList(std::string& text, TrieNode* root, bool clamp, WordListReport& report);

// Words stored in a compiled node array: its end-of-word records.
long countWords(const std::vector<Node>& nodes);

// The tool, with its arguments after the program name. Usage and version go
// to `out`; the summary and every error to `err`; the array dump's "Nodes: "
// line goes to standard output. Returns the exit status.
int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
