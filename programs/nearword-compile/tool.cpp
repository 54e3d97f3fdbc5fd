// The compile tool's command line: arguments, the summary and the messages;
// the work is nearword::compile's.
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <nearword/nearword.h>

#include "tool.h"

#include "error_model.h"
#include "open_dictionary.h"
#include "output_file.h"
#include "reader.h"

using namespace nearword::detail;

#ifndef NEARWORD_VERSION
// Stands in when the build defines no NEARWORD_VERSION, so --version still has text to print.
#define NEARWORD_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "nearword-compile";

// Printed by --help alone; a usage error only points to it. The limits and exit statuses named
// here are repeated by hand from the code, so a change to either, such as the INT32_MAX bound of
// --default-count, needs the same change in this text.
constexpr const char* kUsage =
    "Usage: nearword-compile [--strict] [--clamp] [--utf8] [--known WORDS]... [--count-first]\n"
    "                        [--separator C] [--default-count N] [--dot-trie FILE]\n"
    "                        [--dot-array FILE] WORDLIST DICT\n"
    "       nearword-compile --dump-array DICT FILE\n"
    "       nearword-compile --learn-errors PAIRS MODEL\n"
    "       nearword-compile [--pairs WORDPAIRS]... [--learn-context TEXT...] CONTEXT\n"
    "       nearword-compile --help | -h | --version\n"
    "Compiles WORDLIST (whitespace-separated word and frequency pairs) into DICT,\n"
    "the compiled dictionary that nearword loads.\n"
    "  --strict          refuse the list if any word would be skipped\n"
    "  --clamp           store frequencies above 2147483647 as 2147483647\n"
    "  --utf8            write the UTF-8 format: words of any script in NFC,\n"
    "                    distances counted in characters\n"
    "  --count-first     WORDLIST's lines are a count and then a word\n"
    "  --separator C     WORDLIST's fields are parted by C (',' or tab), not blanks\n"
    "  --default-count N the count of a line of WORDLIST with a word alone (1)\n"
    "                    (a list whose every line is a word alone, or a count and\n"
    "                    then a word, is read so without these)\n"
    "  --known WORDS     also store the words of WORDS (one a line, without counts:\n"
    "                    /usr/share/dict/words, a Hunspell .dic) that WORDLIST lacks,\n"
    "                    with frequency 0: right, and suggested only after counted words\n"
    "  --dot-trie FILE   also write the word trie as a Graphviz graph\n"
    "  --dot-array FILE  also write the compiled records as a Graphviz graph\n"
    "  --dump-array DICT FILE\n"
    "                    write the records of an existing DICT as a Graphviz graph\n"
    "  --learn-errors PAIRS MODEL\n"
    "                    learn an error model for nearword --suggest from PAIRS\n"
    "                    (\"misspelling<TAB>correction\" lines, UTF-8) and write it to\n"
    "                    MODEL\n"
    "  --learn-context TEXT... CONTEXT\n"
    "                    learn a context model for nearword --correct --context from\n"
    "                    the word pairs of plain UTF-8 TEXT files and write it to CONTEXT\n"
    "  --pairs WORDPAIRS also learn it from WORDPAIRS (\"word1 word2 count\" lines)\n"
    "  --                take every later argument as a path, even one starting with -\n"
    "Exit status: 0 done, 1 usage, 2 bad word list, PAIRS, WORDPAIRS or TEXT, 3 invalid DICT,\n"
    "4 write failed, 5 too many nodes, 255 file not found.\n";

// The array dump's "Nodes: N" line, written and flushed before any output
// file is put in place, so that a standard output that cannot take it
// leaves every file as it was.
bool writeNodesLine(size_t records, std::ostream& err) {
  // Goes through C stdio and not through the `out` stream given to runCompile, so a caller that
  // passes another stream does not receive this line there.
  std::printf("Nodes: %zu\n", records);
  // printf may only fill a buffer, so a full disk or closed descriptor can first show at the
  // flush. ferror also catches a failure from an earlier write, since that flag stays set.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  err << kProgram << ": cannot write to standard output\n";
  return false;
}

// Hands all outputs to writeOutputs in one call and turns its result into a bool: an empty result
// is success, otherwise its message goes to `err`. The callers answer false with kExitWriteFailed.
bool writeAll(const std::vector<Output>& outputs, std::ostream& err) {
  const OutputResult fault = writeOutputs(outputs);
  if (!fault) return true;
  err << fault->message << '\n';
  return false;
}

// The command line as parsed, before any check of which options go together; runCompile makes
// those checks after its loop. An empty dotTrie or dotArray means that no such graph is wanted.
struct Options {
  bool strict = false;
  bool clamp = false;
  bool utf8 = false;
  std::string dotTrie;
  std::string dotArray;
  bool dumpArray = false;
  bool learnErrors = false;
  bool learnContext = false;
  std::vector<std::string> known;       // --known
  bool countFirst = false;              // --count-first
  // 0 stands for no --separator. The parser refuses a zero byte as the character, so the two
  // cannot be confused.
  char separator = 0;                   // --separator
  // Optional rather than 0 for "not given", because 0 is itself a count the option accepts.
  std::optional<int64_t> defaultCount;  // --default-count
  std::vector<std::string> pairLists;   // --pairs
  // The arguments that are not options, in order. Their meaning depends on the mode: WORDLIST and
  // DICT, PAIRS and MODEL, DICT and FILE, or any TEXT files with CONTEXT last.
  std::vector<std::string> paths;
};

// Returns the status so that a caller can report and leave in one statement.
int usageError(std::ostream& err, const std::string& what) {
  err << kProgram << ": " << what << "\nTry 'nearword-compile --help'.\n";
  return kExitUsage;
}

// --dump-array: opens DICT, prints the record count, writes the graph to `dotPath`, then reports
// on `err`. Each step returns at its first failure, so the graph is not begun unless DICT was
// opened and the count line went out.
int dumpArray(const std::string& dictPath, const std::string& dotPath, std::ostream& err) {
  // Compared before DICT is opened, since a graph written over its own input would destroy the
  // dictionary.
  if (const OutputResult same = refuseSameFiles({dictPath}, {dotPath})) {
    err << same->message << '\n';
    return kExitWriteFailed;
  }
  // Either format: the first bytes of DICT say which.
  AnyDictionary dict;
  LoadError error;
  // Only a missing file has a kind of its own; every other load fault is reported as an invalid
  // dictionary.
  if (!openDictionary(dictPath.c_str(), false, dict, error)) {
    err << loadMessage(dictPath, error) << '\n';
    return exitStatusOf(error.fault == LoadFault::kNotFound
                            ? nearword::ErrorKind::FileNotFound
                            : nearword::ErrorKind::InvalidDictionary);
  }
  // The type of `held` depends on the format found in DICT, so the lambda is generic; it needs
  // only that each type has count().
  const size_t records = dict.visit([](const auto& held) { return held.count(); });
  if (!writeNodesLine(records, err)) return kExitWriteFailed;
  if (!writeAll(
          {{dotPath,
            [&](std::ostream& out) {
              // Runs inside writeAll while `dict` is still open, so capturing by reference is
              // enough.
              dict.visit([&](const auto& held) {
                // The compact format's records are drawn with their alphabet, the other's without.
                // `if constexpr` keeps the branch not taken from being compiled for the wrong
                // type, which a plain `if` would not do.
                if constexpr (std::is_same_v<std::decay_t<decltype(held)>, HeldCompactDictionary>)
                  writeCompactArrayGraph(held.records(), held.count(), held.alphabet(), out);
                else
                  writeArrayGraph(held.records(), held.count(), out);
              });
              // The stream's state is the callback's answer: a write that failed anywhere in the
              // graph makes this false.
              return static_cast<bool>(out);
            }}},
          err))
    return kExitWriteFailed;
  err << "Array dump of " << dictPath << ": " << records << " records, written to " << dotPath
      << '\n';
  // The graph is already in place here; a failing `err` still makes the run a failed one, because
  // its summary was lost.
  return err ? 0 : kExitWriteFailed;
}

// A model's file (error or context model) written whole at `path`, then
// its size in the summary. Returns the exit status.
int writeModel(const std::string& bytes, const std::string& path, std::ostream& err) {
  if (!writeAll({{path,
                  [&](std::ostream& out) {
                    // The length comes from the string, so a zero byte within the model does not
                    // cut it short.
                    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                    return static_cast<bool>(out);
                  }}},
                err))
    return kExitWriteFailed;
  err << "Bytes written: " << bytes.size() << " (" << path << ")\n";
  return err ? 0 : kExitWriteFailed;
}

// --learn-context and --pairs: every input read and counted before the
// context file is written; a refused pair list leaves CONTEXT as it was.
int learnContext(const std::vector<std::string>& texts, const std::vector<std::string>& pairLists,
                 const std::string& contextPath, std::ostream& err) {
  std::vector<std::string> inputs = texts;
  // Texts and pair lists are checked together, as CONTEXT may be the same file as none of them.
  inputs.insert(inputs.end(), pairLists.begin(), pairLists.end());
  if (const OutputResult same = refuseSameFiles(inputs, {contextPath})) {
    err << same->message << '\n';
    return kExitWriteFailed;
  }
  try {
    // Either list may be empty: with --pairs alone there are no texts, and with --learn-context
    // alone there are no pair lists.
    const nearword::ContextModel model = nearword::ContextModel::learn(texts, pairLists);
    err << "Words: " << model.words() << '\n' << "Pairs: " << model.pairs() << '\n';
    // Tested before writeModel, so a summary that cannot be written leaves CONTEXT untouched.
    if (!err) return kExitWriteFailed;
    return writeModel(model.bytes(), contextPath, err);
  } catch (const nearword::Error& e) {
    err << e.what() << '\n';
    // The status follows the kind of the error thrown. Exceptions of other types are not caught
    // here and pass to the caller.
    return exitStatusOf(e.kind());
  }
}

// --learn-errors: the pairs read in full and learned from before the model
// file is written; a refused line leaves MODEL as it was.
int learnErrors(const std::string& pairsPath, const std::string& modelPath, std::ostream& err) {
  if (const OutputResult same = refuseSameFiles({pairsPath}, {modelPath})) {
    err << same->message << '\n';
    return kExitWriteFailed;
  }
  std::string text, message;
  // `read` is kept in scope for the body, which needs it to tell a missing file from one that
  // could not be read; the latter counts as a bad pair list.
  if (const ReadResult read = readWholeFile(pairsPath, text, message); read != ReadResult::kRead) {
    err << message << '\n';
    return exitStatusOf(read == ReadResult::kNotFound ? nearword::ErrorKind::FileNotFound
                                                      : nearword::ErrorKind::BadPairList);
  }
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  std::string error;
  // All lines are parsed before anything is learned, so one refused line ends the run without a
  // partial model.
  if (!parsePairList(text, pairs, error)) {
    err << pairsPath << ':' << error << "; nothing written\n";
    return kExitBadWordList;
  }
  const ErrorCosts costs = learnCosts(pairs);
  // The whole file is built in memory first; writeModel then has only bytes to put on disk, and
  // the summary below can come before any output.
  const std::string bytes = modelFileBytes(costs);
  err << "Pairs read: " << pairs.size() << '\n'
      << "Letters: " << costs.letters.size() << '\n'
      << "Replacements: " << costs.replacements.size() << '\n';
  // The same rule as in learnContext: no model file after a summary that failed.
  if (!err) return kExitWriteFailed;
  return writeModel(bytes, modelPath, err);
}

// Called from compile's callback, before the outputs are written. It therefore reports only what
// was read and stored; compileList adds the bytes and files once they exist.
void writeSummary(const nearword::CompileSummary& summary, std::ostream& err) {
  if (!summary.readAs.empty()) err << "List read as: " << summary.readAs << '\n';
  err << "Words read: " << summary.wordsRead << '\n'
      << "Words stored: " << summary.wordsStored << '\n'
      << "Duplicates (first frequency kept): " << summary.duplicates << '\n'
      << "Words skipped: " << summary.wordsSkipped << '\n';
  // `skipped` and `examples` are indexed by the same reason number, and reasons without a skipped
  // word print no line.
  for (int r = 0; r < kSkipReasons; ++r) {
    if (summary.skipped[r] == 0) continue;
    err << "  " << skipReasonText(r) << ": " << summary.skipped[r] << " (";
    for (size_t i = 0; i < summary.examples[r].size(); ++i)
      err << (i > 0 ? ", " : "") << "line " << summary.examples[r][i].line << ' '
          << summary.examples[r][i].word;
    // The dots appear only when more words were skipped than examples are kept; at exactly
    // kSkipExamples the list is complete and just closes.
    err << (summary.skipped[r] > kSkipExamples ? ", ...)" : ")");
    // As the refusal of a large frequency names --clamp.
    if (r == static_cast<int>(SkipReason::HighByte)) err << "; --utf8 stores UTF-8 words";
    err << '\n';
  }
  err << "Frequencies clamped to " << summary.clampedTo << ": " << summary.clamped << '\n';
  if (summary.knownAdded > 0 || summary.knownSkipped > 0)
    err << "Known words added: " << summary.knownAdded << " (" << summary.knownSkipped
        << " could not be stored)\n";
  // Tests whether a shared frequency is present, not its value, which is then read through the
  // dereference.
  if (summary.sameFrequency)
    err << "Note: every word has frequency " << *summary.sameFrequency
        << ", so suggestions rank by the typing alone and correction joins no two words"
           " without a context model\n";
}

// The default mode. `o.paths` must hold exactly WORDLIST and DICT, which runCompile has checked
// before the call.
int compileList(const Options& o, std::ostream& err) {
  const std::string& dictPath = o.paths[1];
  nearword::CompileOptions options;
  options.strict = o.strict;
  options.clamp = o.clamp;
  options.utf8 = o.utf8;
  options.known = o.known;
  options.countFirst = o.countFirst;
  options.separator = o.separator;
  options.defaultCount = o.defaultCount;
  options.dotTrie = o.dotTrie;
  options.dotArray = o.dotArray;
  try {
    // The summary, and the array dump's line on standard output, before any
    // output is written.
    const nearword::CompileSummary summary =
        nearword::compile(o.paths[0], dictPath, options, [&](const nearword::CompileSummary& s) {
          // Throwing from this callback is how the run is stopped between reading the list and
          // writing the outputs; the catch below turns the error into the exit status.
          writeSummary(s, err);
          // A summary that standard error cannot take is a failed run, found
          // before any output is written; there is nowhere to say why.
          if (!err) throw nearword::Error(nearword::ErrorKind::OutputFailed, "");
          // Only --dot-array puts a line on standard output. writeNodesLine has already reported a
          // failure, hence the empty message.
          if (!o.dotArray.empty() && !writeNodesLine(s.records, err))
            throw nearword::Error(nearword::ErrorKind::OutputFailed, "");
        });
    // Reached only once compile has returned without throwing, so the files named here have been
    // written.
    if (!o.dotTrie.empty()) err << "Trie dump: " << o.dotTrie << '\n';
    if (!o.dotArray.empty()) err << "Array dump: " << o.dotArray << '\n';
    err << "Records written: " << summary.records << '\n'
        << "Bytes written: " << summary.bytes << " (" << dictPath << ")\n";
    return err ? 0 : kExitWriteFailed;
  } catch (const nearword::Error& e) {
    // An empty message marks a fault that was already reported or that `err` could not take;
    // printing it would add only a blank line.
    if (*e.what() != 0) err << e.what() << '\n';
    return exitStatusOf(e.kind());
  }
}

}  // namespace

// Reads all arguments in one pass, then picks the mode in a fixed order: context model, error
// model, array dump, and otherwise compiling. Each special mode refuses the options it does not
// use instead of ignoring them.
int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  // Set by "--" and never cleared, so every argument after it is a path.
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" are paths too. The empty test must come before a[0]. With
    // `-- --strict out`, the paths are "--strict" and "out".
    if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
      o.paths.push_back(a);
    } else if (a == "--") {
      onlyPaths = true;
    } else if (a == "--help" || a == "-h") {
      // Acts at once, without looking at later arguments or at the path count. `--strict --help`
      // prints the usage, while `--bogus --help` is refused at the first argument.
      out << kUsage;
      return 0;
    } else if (a == "--version") {
      out << kProgram << ' ' << NEARWORD_VERSION << '\n';
      return 0;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--clamp") {
      o.clamp = true;
    } else if (a == "--utf8") {
      o.utf8 = true;
    } else if (a == "--dump-array") {
      o.dumpArray = true;
    } else if (a == "--learn-errors") {
      o.learnErrors = true;
    } else if (a == "--learn-context") {
      o.learnContext = true;
    } else if (a == "--count-first") {
      o.countFirst = true;
    } else if (a == "--separator") {
      if (i + 1 == args.size()) return usageError(err, "option --separator needs a character");
      // The value is taken as it stands, even one starting with '-', and ++i keeps the loop from
      // reading it again as an option.
      const std::string& c = args[++i];
      // Accepts the word "tab", a backslash followed by t as a quoted shell argument passes it, or
      // a single byte. A character beyond ASCII is two or more bytes in UTF-8 and is refused; so
      // are newline and the zero byte.
      if (c == "tab" || c == "\\t")
        o.separator = '\t';
      else if (c.size() == 1 && c[0] != '\n' && c[0] != '\0')
        o.separator = c[0];
      else
        return usageError(err, "--separator takes one character, or tab, not \"" + c + "\"");
    } else if (a == "--default-count") {
      if (i + 1 == args.size()) return usageError(err, "option --default-count needs a count");
      const std::string& c = args[++i];
      int64_t n = 0;
      // from_chars stops at the first character that is no digit, so `end` must be the end of the
      // text: "12x" parses as 12 but is refused. "3000000000" fits int64_t and fails the INT32_MAX
      // test; an empty value fails through `ec`.
      const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), n);
      if (ec != std::errc() || end != c.data() + c.size() || n < 0 || n > INT32_MAX)
        return usageError(err,
                          "--default-count takes a count from 0 to 2147483647, not \"" + c + "\"");
      o.defaultCount = n;
    } else if (a == "--known") {
      if (i + 1 == args.size()) return usageError(err, "option --known needs a WORDS file");
      // May be repeated; the files are kept in the order given.
      o.known.push_back(args[++i]);
    } else if (a == "--pairs") {
      if (i + 1 == args.size()) return usageError(err, "option --pairs needs a WORDPAIRS file");
      o.pairLists.push_back(args[++i]);
    } else if (a == "--dot-trie" || a == "--dot-array") {
      // `a` refers to the option's own element of `args`, so it still names the option after ++i
      // has moved on to the value.
      if (i + 1 == args.size()) return usageError(err, "option " + a + " needs a FILE");
      (a == "--dot-trie" ? o.dotTrie : o.dotArray) = args[++i];
    } else {
      return usageError(err, "unknown option " + a);
    }
  }
  // --pairs selects this mode even without --learn-context.
  if (o.learnContext || !o.pairLists.empty()) {
    if (o.learnErrors || o.dumpArray || o.strict || o.clamp || o.utf8 || !o.known.empty() ||
        o.countFirst || o.separator != 0 || o.defaultCount || !o.dotTrie.empty() ||
        !o.dotArray.empty())
      return usageError(err, "--learn-context and --pairs take no other option");
    // Without --learn-context the only path allowed is CONTEXT. The count in the message adds one
    // for WORDPAIRS, which is not in `paths`: `--pairs P A B` is told it gave 3 arguments.
    if (o.paths.empty() || (!o.learnContext && o.paths.size() != 1))
      return usageError(err, o.learnContext
                                 ? "--learn-context expects TEXT... and CONTEXT"
                                 : "--pairs expects WORDPAIRS and CONTEXT, got " +
                                       std::to_string(o.paths.size() + 1) + " arguments");
    // A single path is enough when --pairs supplies the input: `--learn-context --pairs P C`
    // learns from P alone and writes C. Without --pairs at least one TEXT must come before
    // CONTEXT.
    if (o.learnContext && o.paths.size() < 2 && o.pairLists.empty())
      return usageError(err, "--learn-context expects TEXT... and CONTEXT");
    // Everything but the last path. `paths` is known not to be empty here, so end() - 1 is valid.
    const std::vector<std::string> texts(o.paths.begin(), o.paths.end() - 1);
    return learnContext(texts, o.pairLists, o.paths.back(), err);
  }
  if (o.learnErrors) {
    if (o.dumpArray || o.strict || o.clamp || o.utf8 || !o.known.empty() || o.countFirst ||
        o.separator != 0 || o.defaultCount || !o.dotTrie.empty() || !o.dotArray.empty())
      return usageError(err, "--learn-errors takes no other option");
    if (o.paths.size() != 2)
      return usageError(err, "--learn-errors expects PAIRS and MODEL, got " +
                                 std::to_string(o.paths.size()) + " arguments");
    return learnErrors(o.paths[0], o.paths[1], err);
  }
  if (o.dumpArray) {
    // --learn-errors, --learn-context and --pairs need no test here, since each of them has
    // returned above.
    if (o.strict || o.clamp || o.utf8 || !o.known.empty() || o.countFirst || o.separator != 0 ||
        o.defaultCount || !o.dotTrie.empty() || !o.dotArray.empty())
      return usageError(err, "--dump-array takes no other option");
    if (o.paths.size() != 2)
      return usageError(err, "--dump-array expects DICT and FILE, got " +
                                 std::to_string(o.paths.size()) + " arguments");
    return dumpArray(o.paths[0], o.paths[1], err);
  }
  // No mode was chosen, so this is a compile, where the remaining options may be combined freely.
  if (o.paths.size() != 2)
    return usageError(
        err, "expected WORDLIST and DICT, got " + std::to_string(o.paths.size()) + " arguments");
  return compileList(o, err);
}
