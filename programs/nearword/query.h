// The query front end: reads "approx N word" lines and answers each with one
// JSON line listing every dictionary word within distance N, ranked.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nearword/nearword.h>

#include "exit_status.h"

// Under --mmap: from now on each answer is written only while the file of
// the dictionary at `path` is unchanged (Dictionary::fileChanged, asked
// after each answer is made and before it is written); once it has
// changed, the loops below stop with "Dictionary changed while in use:
// PATH" on stderr and kExitDictionaryChanged.
void stopWhenChanged(const std::string& path);

// `text` as the count of --limit: decimal digits alone, at most SIZE_MAX.
bool parseLimit(const char* text, size_t& limit);

// Writes "Usage: PROGRAM /path/to/compiled/dict.bin" to stdout and aborts.
[[noreturn]] void usage(char** argv);

// `nearword --help` and `nearword --version`: the short help (the protocol,
// the exit statuses, the man page) or "nearword VERSION" on `out`. Returns
// the exit status: 0, or kExitWriteFailed when `out` cannot take it.
int printHelp(std::FILE* out);
int printVersion(std::FILE* out);

// The answer line of ranked matches (with its newline), appended to `line`.
void formatAnswer(const nearword::Matches& matches, std::string& line);

// Answers every query line of `in` on `out` against the dictionary, one
// flushed line per query. Returns the exit status: 0 at end of input,
// kExitReadFailed when `in` fails before its end and kExitWriteFailed when
// `out` cannot be written, each after one line on stderr.
int runQueries(const nearword::Dictionary& dictionary, std::FILE* in, std::FILE* out);
// The same with each lookup made under `options` (nearword's --ignore-case,
// --ignore-accents, --closest and --limit).
int runQueries(const nearword::Dictionary& dictionary, const nearword::LookupOptions& options,
               std::FILE* in, std::FILE* out);

// Answers each line of `in` (with its line end, as it came) with the lines
// that `answer` appends for it, written and flushed at once. Returns the exit
// status as runQueries does; `what` names the input in the message of a
// read error.
int answerEachLine(const nearword::Dictionary& dictionary, std::FILE* in, std::FILE* out,
                   const char* what,
                   const std::function<void(std::string_view, std::string&)>& answer);

// The ispell pipe (nearword -a): the banner line, then for each line of
// `in` a line per word of it, "*" for a right word (none in terse mode),
// "& WORD COUNT OFFSET: S1, S2, ..." with suggestions, "# WORD OFFSET"
// without, offsets in characters from the line's start; an empty line
// after each checked line. The ispell commands *word, &word, @word, #, !,
// %, ^ and the modes -, +, ~ are taken; `personal` is the file that *word
// and &word add to and # saves (none: they last the session). Returns the
// exit status as runQueries does.
int runPipe(const nearword::Dictionary& dictionary, const nearword::SuggestOptions& options,
            const std::string& personal, std::FILE* in, std::FILE* out);
// nearword -l: the misspelled words of `in`, one a line; the words of the
// personal list `personal` (none: "") are right.
int runList(const nearword::Dictionary& dictionary, const std::string& personal, std::FILE* in,
            std::FILE* out);

// nearword --suggest: answers every line of `in`, one word (blanks around it
// and the line's end dropped), with one flushed line of its suggestions on
// `out`; an empty line, or a word longer than 1023 bytes, gets []. Returns
// the exit status as runQueries does.
int runSuggestions(const nearword::Dictionary& dictionary, const nearword::SuggestOptions& options,
                   std::FILE* in, std::FILE* out);

// nearword --correct: every line of `in` corrected, written with its own
// line end (a last line without one gets a newline); with `json`, one JSON
// line each instead: {"text":...,"edits":[...],"unknown":[...]}, each edit
// {"offset","length","original","replacement","score","alternatives"}.
// Returns the exit status as runQueries does.
int runCorrections(const nearword::Dictionary& dictionary, const nearword::CorrectOptions& options,
                   bool json, std::FILE* in, std::FILE* out);
