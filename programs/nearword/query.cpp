// The query loop and the JSON answer line.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query.h"

#include "answer_line.h"

void usage(char** argv) {
  std::printf("Usage: %s /path/to/compiled/dict.bin\n", argv[0]);
  std::fflush(stdout);
  std::abort();
}

#ifndef NEARWORD_VERSION
#define NEARWORD_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: nearword [--mmap] [--ignore-case] [--ignore-accents] [--closest] [--limit K]\n"
    "                DICT < QUERIES\n"
    "       nearword --suggest [--errors MODEL] [--max-distance N] [--limit K]\n"
    "                [--ignore-accents] [--mmap] DICT < WORDS\n"
    "       nearword --correct [--errors MODEL] [--context CONTEXT] [--margin NATS]\n"
    "                [--max-distance N] [--json] [--ignore-accents] [--mmap] DICT < TEXT\n"
    "       nearword -a [--personal FILE] [--errors MODEL] [--limit K] DICT < TEXT\n"
    "       nearword -l DICT < TEXT\n"
    "       nearword --list-dictionaries\n"
    "  -d TAG in place of DICT takes TAG.dict (with TAG.errors, TAG.context and\n"
    "  TAG.personal) from $NEARWORD_PATH, ~/.local/share/nearword,\n"
    "  /usr/local/share/nearword or /usr/share/nearword.\n"
    "Loads DICT, a dictionary compiled by nearword-compile, and answers each line\n"
    "\"approx N WORD\" of standard input with one JSON line on standard output:\n"
    "every word of DICT within N edits of WORD (a substitution, insertion,\n"
    "deletion or transposition of two adjacent letters costs 1), ranked by\n"
    "distance, then frequency (largest first), then word. Other lines get no\n"
    "answer.\n"
    "  -h, --help print this help and exit\n"
    "  --version  print the version and exit\n"
    "  --mmap            map DICT into memory instead of reading it, so that\n"
    "                    processes share one copy; DICT may then only be replaced\n"
    "                    by renaming a new file over it (a write into it ends the\n"
    "                    program, status 3)\n"
    "  --ignore-case     letters equal after case folding are equal (Teh finds the)\n"
    "  --ignore-accents  a letter equals its base letter (cafe finds café), in a\n"
    "                    UTF-8 dictionary\n"
    "  --closest         only the matches at the smallest distance that has any\n"
    "  --limit K         only the first K matches of each answer (with --suggest:\n"
    "                    K suggestions, 5 by default)\n"
    "  --suggest         read one word a line and answer each with the words most\n"
    "                    likely meant, as [{\"word\":...,\"freq\":...,\"distance\":...,\n"
    "                    \"score\":...},...]: every word within the maximum distance\n"
    "                    (case folded), scored by its frequency and what the typing\n"
    "                    costs under the error model, best first\n"
    "  --correct         read text and write each line corrected: the unknown words\n"
    "                    (by Unicode word boundaries) replaced by their first\n"
    "                    suggestion, split or joined where that is likelier, the\n"
    "                    rest kept byte for byte\n"
    "  --json            with --correct, one JSON line per line instead:\n"
    "                    {\"text\":...,\"edits\":[{\"offset\":...,\"length\":...,\n"
    "                    \"original\":...,\"replacement\":...,\"score\":...,\n"
    "                    \"alternatives\":[...]},...],\"unknown\":[...]}\n"
    "  -a, --pipe        speak the ispell pipe of aspell -a and hunspell -a: a banner,\n"
    "                    then for each word of each line \"*\" (right), \"& WORD N\n"
    "                    OFFSET: S1, S2, ...\" or \"# WORD OFFSET\", and an empty line;\n"
    "                    the commands *word, &word, @word, #, !, %, ^ (K suggestions,\n"
    "                    10 by default)\n"
    "  --personal FILE   with -a or -l, the personal word list that *word and\n"
    "                    &word add to and # saves\n"
    "  -l, --list        write the misspelled words of the text, one a line\n"
    "  --errors MODEL    with --suggest or --correct, the error model of MODEL\n"
    "                    (written by nearword-compile --learn-errors) instead of\n"
    "                    the built-in one\n"
    "  --keyboard NAME   the built-in model of the keyboard NAME: qwerty (the\n"
    "                    default), qwertz, azerty or jcuken; with -d, the tag's\n"
    "                    layout (de: qwertz, fr: azerty, ru: jcuken)\n"
    "  --context CONTEXT with --correct, choose each sentence's words together by\n"
    "                    the word pairs of CONTEXT (written by nearword-compile\n"
    "                    --learn-context or --pairs), real-word errors included\n"
    "  --capitalized-nouns\n"
    "                    with --correct, the text's language writes its nouns with\n"
    "                    a capital (German; -d de sets it): a capital inside a\n"
    "                    sentence is then no sign of a name\n"
    "  --margin NATS     with --correct, how much likelier a change must make the\n"
    "                    text (3 by default)\n"
    "  --max-distance N  with --suggest or --correct, candidates within N edits\n"
    "                    (0 to 4, 2 by default)\n"
    "--help and --version are options only as the first argument, the others\n"
    "only before DICT; any other argument there that starts with a dash is an\n"
    "unknown option (status 1), and a dictionary file named like one is\n"
    "reached as ./--help.\n"
    "Exit status: 0 end of input, 1 bad option, 2 input unreadable, 3 invalid\n"
    "DICT, MODEL or CONTEXT, 4 answers not written, 255 DICT, MODEL or CONTEXT\n"
    "cannot be opened.\n"
    "See nearword(1).\n";

// The path of the mapped dictionary whose file is watched, or empty.
std::string gWatchedPath;

// Whether the answer just made may be written: not once the watched
// dictionary's file has changed, which is then reported.
bool dictionaryChanged(const nearword::Dictionary& dictionary) {
  if (gWatchedPath.empty() || !dictionary.fileChanged()) return false;
  std::fprintf(stderr, "%s%s\n", kChangedInUse, gWatchedPath.c_str());
  return true;
}

int writeAll(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    std::fprintf(stderr, "Cannot write answers: %s\n", std::strerror(errno));
    return kExitWriteFailed;
  }
  return 0;
}

}  // namespace

int printHelp(std::FILE* out) { return writeAll(out, kHelp); }

void stopWhenChanged(const std::string& path) { gWatchedPath = path; }

bool parseLimit(const char* text, size_t& limit) {
  const char* end = text + std::strlen(text);
  if (text == end || *text < '0' || *text > '9') return false;
  const auto [stop, error] = std::from_chars(text, end, limit);
  return error == std::errc() && stop == end;
}

int printVersion(std::FILE* out) {
  return writeAll(out, std::string("nearword ") + NEARWORD_VERSION + "\n");
}

void formatAnswer(const nearword::Matches& matches, std::string& line) {
  nearword::detail::appendAnswerLine(matches, line);
}

namespace {

// The loop over query lines, each answered by a lookup into one Matches,
// whose storage serves every query.
int answerLines(const nearword::Dictionary& dictionary, const nearword::LookupOptions& options,
                std::FILE* in, std::FILE* out) {
  std::unique_ptr<char[]> buffer(new char[1024]);
  std::unique_ptr<char[]> word(new char[1024]);
  std::string answer;
  nearword::Matches matches;
  int distance = 0;
  // fgets stops after a newline or 1023 bytes; a longer line arrives in
  // pieces, each handled as a line of its own.
  while (std::fgets(buffer.get(), 1024, in) != nullptr) {
    if (std::sscanf(buffer.get(), "approx %d %1023s", &distance, word.get()) != 2) continue;
    answer.clear();
    dictionary.lookup(word.get(), distance, options, matches);
    if (dictionaryChanged(dictionary)) return kExitDictionaryChanged;
    formatAnswer(matches, answer);
    if (std::fwrite(answer.data(), 1, answer.size(), out) != answer.size() ||
        std::fflush(out) != 0) {
      std::fprintf(stderr, "Cannot write answers: %s\n", std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  // fgets answers a read error as it answers the end of input; a run cut
  // short must not look like one that answered every query.
  if (std::ferror(in)) {
    std::fprintf(stderr, "Cannot read queries: %s\n", std::strerror(errno));
    return kExitReadFailed;
  }
  return 0;
}

}  // namespace

int runQueries(const nearword::Dictionary& dictionary, std::FILE* in, std::FILE* out) {
  return answerLines(dictionary, {}, in, out);
}

int runQueries(const nearword::Dictionary& dictionary, const nearword::LookupOptions& options,
               std::FILE* in, std::FILE* out) {
  return answerLines(dictionary, options, in, out);
}

// Answers each line of `in` with the lines that `answer` appends for it,
// written and flushed at once. Returns the exit status as runQueries does;
// `what` names the input in the message of a read error.
int answerEachLine(const nearword::Dictionary& dictionary, std::FILE* in, std::FILE* out,
                   const char* what,
                   const std::function<void(std::string_view, std::string&)>& answer) {
  char* buffer = nullptr;
  size_t capacity = 0;
  std::unique_ptr<char, void (*)(void*)> owner(nullptr, std::free);
  std::string lines;
  for (;;) {
    errno = 0;
    const ssize_t n = getline(&buffer, &capacity, in);
    // getline may have moved the buffer: the owner takes the one it left.
    (void)owner.release();
    owner.reset(buffer);
    if (n < 0) break;
    lines.clear();
    answer(std::string_view(buffer, static_cast<size_t>(n)), lines);
    if (dictionaryChanged(dictionary)) return kExitDictionaryChanged;
    if (std::fwrite(lines.data(), 1, lines.size(), out) != lines.size() || std::fflush(out) != 0) {
      std::fprintf(stderr, "Cannot write answers: %s\n", std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  if (std::ferror(in)) {
    std::fprintf(stderr, "Cannot read %s: %s\n", what, std::strerror(errno));
    return kExitReadFailed;
  }
  return 0;
}

int runSuggestions(const nearword::Dictionary& dictionary, const nearword::SuggestOptions& options,
                   std::FILE* in, std::FILE* out) {
  return answerEachLine(
      dictionary, in, out, "words", [&](std::string_view word, std::string& answer) {
        // The word up to a zero byte, where a lookup ends it too, without the
        // line's end and the blanks around it.
        word = word.substr(0, word.find('\0'));
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ' ||
                                 word.back() == '\t'))
          word.remove_suffix(1);
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t'))
          word.remove_prefix(1);
        // A word longer than any of the dictionary's is answered, as an empty
        // line is, with no suggestion, so that the answers stay line for line.
        if (!word.empty() && word.size() <= nearword::kMaxWordBytes)
          nearword::detail::appendSuggestionLine(dictionary.suggest(word, options), answer);
        else
          answer = "[]\n";
      });
}

int runCorrections(const nearword::Dictionary& dictionary, const nearword::CorrectOptions& options,
                   bool json, std::FILE* in, std::FILE* out) {
  return answerEachLine(
      dictionary, in, out, "text", [&](std::string_view line, std::string& answer) {
        // The line without its end, which is written back as it came (LF or
        // CRLF), so that the output has the input's lines.
        std::string_view end;
        if (!line.empty() && line.back() == '\n') {
          const size_t cut = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
          end = line.substr(line.size() - cut);
          line.remove_suffix(cut);
        }
        const nearword::Correction c = dictionary.correct(line, options);
        if (json) {
          nearword::detail::appendCorrectionLine(c, answer);
        } else {
          answer.append(c.text);
          answer.append(end.empty() ? std::string_view("\n") : end);
        }
      });
}
