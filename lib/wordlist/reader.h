// The checking reader of word lists behind nearword::compile: what each
// pair becomes (stored, skipped, clamped or a refusal), as the entries to
// lay out, and the report that the summary is made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nearword/nearword.h>

#include "dictionary.h"

namespace nearword::detail {

// Why a word that was read is not stored. The compiled format has 7-bit
// letters, no encoding for a negative frequency and a 1023-letter limit; a
// zero byte would end the word early, so such a word is skipped whole. The
// UTF-8 format stores bytes of 128 or more, but only as valid UTF-8. The
// reasons are the public header's, as CompileSummary reports them.
using nearword::kSkipReasons;
using nearword::SkippedWord;  // its word in printable form, shortened
using nearword::SkipReason;
// Examples kept per reason for the summary.
constexpr int kSkipExamples = 3;

struct WordListReport {
  long wordsRead = 0;      // word and frequency pairs
  long wordsInserted = 0;  // pairs handed to the trie; later entries of a word included
  long duplicates = 0;     // later entries of a word that were never handed to the trie
  long skipped[kSkipReasons] = {};
  std::vector<SkippedWord> examples[kSkipReasons];
  long clamped = 0;  // stored words whose frequency was clamped
  long totalSkipped() const;
};

// Why a word list is refused: what is wrong with it, and the line that says
// so, "LINE: what is wrong".
enum class ListFaultKind {
  kNoFrequency,  // the list ends after a word
  kNotANumber,   // a frequency that cannot be read
  kOutOfRange,   // a frequency outside the 32-bit range, without --clamp
};
struct ListFault {
  ListFaultKind kind;
  std::string message;
};
// Nothing when the list is read, else the fault that refuses it.
using ListResult = std::optional<ListFault>;

// Reads the word list held in `text` (a whole file), by the token rules of
// WordListScanner, into the entries to lay out, in list order, which point
// into `text` (insertAll builds the first format's trie from them). The
// first entry of a word decides what becomes of it: stored, skipped and
// counted (a word the format cannot hold), clamped (with `clamp`, a
// frequency above INT32_MAX becomes INT32_MAX; with `utf8`, one above
// INT64_MAX becomes INT64_MAX) or refused (a frequency outside the 32-bit
// range, or with `utf8` the 64-bit range); every later entry of the word counts as a
// duplicate and nothing else. Returns nothing or, for a list that is
// refused, its fault. With `utf8`, every word is copied into `arena` (which must outlive the
// entries) in NFC, or as it stands when it is not valid UTF-8 (it is then
// skipped as InvalidUtf8), and bytes of 128 or more are no reason to skip; a
// word's length limit counts its NFC bytes.
ListResult readWordEntries(std::string& text, bool clamp, bool utf8, std::string& arena,
                           std::vector<WordEntry>& entries, WordListReport& report);

// One word held in memory and its frequency.
struct ListedWord {
  std::string_view word;
  int64_t freq;
};

// The same for `count` words held in memory, word i being wordAt(i): each is
// read as a list's word and frequency, its number (from 1) standing for the
// list's line, and always copied into `arena`.
ListResult readMemoryEntries(size_t count, const std::function<ListedWord(size_t)>& wordAt,
                             bool clamp, bool utf8, std::string& arena,
                             std::vector<WordEntry>& entries, WordListReport& report);

// The refusal under --strict of a list from which words were skipped: the
// first of them, by line, in `listPath`.
std::string strictRefusal(const std::string& listPath, const WordListReport& report);

// What the summary says of a SkipReason: "holds a zero byte", ...
const char* skipReasonText(int reason);

// Words stored in a compiled node array: its end-of-word records.
long countWords(const std::vector<Node>& nodes);

// The bytes of the file at `path` into `text`, or the message of the
// failure: "File not found: PATH", or "PATH: read error: WHY".
enum class ReadResult { kRead, kNotFound, kReadError };
ReadResult readWholeFile(const std::string& path, std::string& text, std::string& message);

}  // namespace nearword::detail
