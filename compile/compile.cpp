// The compile tool: argument parsing, the checking word-list reader, and the
// write-beside-then-rename output.
#include "compile.h"

#include "output_file.h"
#include "wordlist_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#ifndef NEARWORD_VERSION
#define NEARWORD_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "nearword-compile";

constexpr const char* kUsage =
    "Usage: nearword-compile [--strict] [--clamp] [--dot-trie FILE] [--dot-array FILE] WORDLIST "
    "DICT\n"
    "       nearword-compile --dump-array DICT FILE\n"
    "       nearword-compile --help | --version\n"
    "Compiles WORDLIST (whitespace-separated word and frequency pairs) into DICT,\n"
    "the compiled dictionary that nearword loads.\n"
    "  --strict          refuse the list if any word would be skipped\n"
    "  --clamp           store frequencies above 2147483647 as 2147483647\n"
    "  --dot-trie FILE   also write the word trie as a Graphviz graph\n"
    "  --dot-array FILE  also write the compiled records as a Graphviz graph\n"
    "  --dump-array DICT FILE\n"
    "                    write the records of an existing DICT as a Graphviz graph\n"
    "Exit status: 0 done, 1 usage, 2 bad word list, 3 invalid DICT, 4 write failed,\n"
    "5 too many nodes, 255 file not found.\n";

// A token as it appears in a message: quoted, control bytes and quotes
// escaped, bytes of 128 and more left as they are (UTF-8 shows as text), cut
// after 40 bytes.
std::string printable(const char* begin, const char* end) {
  static const char kHex[] = "0123456789abcdef";
  constexpr size_t kShown = 40;
  std::string s = "\"";
  const size_t n = static_cast<size_t>(end - begin);
  for (size_t i = 0; i < n && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(begin[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 0xF];
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  if (n > kShown) s += "... (" + std::to_string(n) + " bytes)";
  return s;
}

const char* reasonText(int reason) {
  switch (static_cast<SkipReason>(reason)) {
    case SkipReason::ZeroByte: return "holds a zero byte";
    case SkipReason::HighByte: return "holds a byte of 128 or more";
    case SkipReason::TooLong: return "is longer than 1023 bytes";
    case SkipReason::NegativeFrequency: return "has a negative frequency";
  }
  return "";
}

}  // namespace

long WordListReport::totalSkipped() const {
  long total = 0;
  for (long n : skipped) total += n;
  return total;
}

namespace {

// A pair whose word is skipped, whose frequency is clamped, or whose
// frequency is outside the 32-bit range (a refusal without --clamp). Such a
// pair counts as what it is only when it is the word's first entry.
struct Special {
  enum Kind { kSkipped, kClamped, kOutOfRange } kind;
  int reason;  // SkipReason of kSkipped
  const char* word;
  uint32_t length;
  long line;
  std::string refusal;  // kOutOfRange: the message
  size_t entry = 0;     // kClamped: its index in the entries
};

// The first entry of a word among the special pairs: where it starts in the
// text (entries in list order start at increasing addresses) and whether it
// is stored.
struct FirstEntry {
  const char* word;
  bool stored;
};

// Settles which entries are the first of their word, for every word that has
// a special pair; a later entry of a word counts as a duplicate and nothing
// else. Drops from `entries` the later entries of a word whose first entry
// is not stored. Returns the refusal of the first out-of-range first entry,
// if any.
std::string settleFirstEntries(std::vector<WordEntry>& entries, const std::vector<Special>& specials,
                               WordListReport& report) {
  if (specials.empty()) return "";
  std::unordered_map<std::string_view, FirstEntry> first;
  for (const Special& s : specials)
    first.try_emplace(std::string_view(s.word, s.length), FirstEntry{s.word, s.kind == Special::kClamped});
  for (WordEntry& e : entries) {
    const auto it = first.find(std::string_view(e.bytes, e.length));
    if (it == first.end()) continue;
    if (e.bytes < it->second.word) {
      it->second = {e.bytes, true};
    } else if (e.bytes > it->second.word && !it->second.stored) {
      e.bytes = nullptr;
      ++report.duplicates;
    }
  }
  std::string refusal;
  for (const Special& s : specials) {
    if (first.at(std::string_view(s.word, s.length)).word != s.word) {
      // A later entry: the word keeps its first entry whole. Only a clamped
      // one was added to the entries, and the loop above may have dropped
      // and counted it already.
      if (s.kind != Special::kClamped) {
        ++report.duplicates;
      } else if (entries[s.entry].bytes != nullptr) {
        entries[s.entry].bytes = nullptr;
        ++report.duplicates;
      }
      continue;
    }
    switch (s.kind) {
      case Special::kOutOfRange:
        if (refusal.empty()) refusal = s.refusal;
        break;
      case Special::kClamped:
        ++report.clamped;
        break;
      case Special::kSkipped:
        if (++report.skipped[s.reason] <= kSkipExamples)
          report.examples[s.reason].push_back({s.line, printable(s.word, s.word + s.length)});
        break;
    }
  }
  std::erase_if(entries, [](const WordEntry& e) { return e.bytes == nullptr; });
  return refusal;
}

}  // namespace

std::string readWordList(std::string& text, TrieNode* root, bool clamp, WordListReport& report) {
  // The words stay in `text` and go into the trie together at the end, as
  // inserting them one by one in list order would put them.
  std::vector<WordEntry> entries;
  std::vector<Special> specials;
  WordListScanner scanner(text);
  WordListPair pair;
  for (;;) {
    const WordListStep step = scanner.next(pair);
    const char* const word = pair.word.data();
    const char* const wordEnd = word + pair.word.size();
    std::string fault;
    if (step == WordListStep::MissingFrequency)
      fault = std::to_string(pair.wordLine) + ": " + printable(word, wordEnd) +
              " has no frequency (the list ends after it)";
    else if (step == WordListStep::NotANumber)
      fault = std::to_string(pair.frequencyLine) + ": frequency of " + printable(word, wordEnd) +
              " is not a number: " +
              printable(pair.frequencyToken.data(),
                        pair.frequencyToken.data() + pair.frequencyToken.size());
    if (step != WordListStep::Pair) {
      // An earlier refusal comes first; the entries read so far decide it.
      const std::string refusal = settleFirstEntries(entries, specials, report);
      if (!refusal.empty()) return refusal;
      if (!fault.empty()) return fault;
      insertAll(root, entries);
      report.wordsInserted = static_cast<long>(entries.size());
      return "";
    }
    ++report.wordsRead;
    const auto length = static_cast<uint32_t>(pair.word.size());
    int64_t freq = pair.value;
    bool clamped = false;
    if (freq > INT32_MAX || freq < INT32_MIN) {
      const bool negative = freq < 0;
      if (!clamp) {
        const std::string_view digits = pair.frequencyDigits;
        specials.push_back({Special::kOutOfRange, 0, word, length, pair.wordLine,
                            std::to_string(pair.frequencyLine) + ": frequency of " +
                                printable(word, wordEnd) + " is outside the 32-bit range: " +
                                printable(digits.data(), digits.data() + digits.size()) +
                                (negative ? "" : " (--clamp stores it as 2147483647)")});
        continue;
      }
      if (!negative) {
        freq = INT32_MAX;
        clamped = true;
      }
    }
    int reason = -1;
    if (pair.zeroByte)
      reason = static_cast<int>(SkipReason::ZeroByte);
    else if (pair.highByte)
      reason = static_cast<int>(SkipReason::HighByte);
    else if (pair.word.size() > static_cast<size_t>(kMaxWordLength))
      reason = static_cast<int>(SkipReason::TooLong);
    else if (freq < 0)
      reason = static_cast<int>(SkipReason::NegativeFrequency);
    if (reason >= 0) {
      specials.push_back({Special::kSkipped, reason, word, length, pair.wordLine, ""});
      continue;
    }
    if (clamped)
      specials.push_back({Special::kClamped, 0, word, length, pair.wordLine, "", entries.size()});
    entries.push_back({word, length, static_cast<int32_t>(freq)});
  }
}

long countWords(const std::vector<Node>& nodes) {
  long words = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    const uint32_t r = recordWord(&nodes[i]);
    if (letterOf(r) != 0) continue;
    ++words;
    if (valueOf(r) == kFrequencyEscape) ++i;  // the escape word is no record
  }
  return words;
}

namespace {

// Reads the whole file. Returns 0, or the exit status after one line on `err`.
int readWholeFile(const std::string& path, std::string& text, std::ostream& err) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    err << "File not found: " << path << '\n';
    return kExitFileNotFound;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    text.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  // A read error is not the end of the list: a list cut short would compile
  // into a dictionary that silently lacks words.
  if (std::ferror(f)) {
    err << path << ": read error: " << std::strerror(errno) << '\n';
    return kExitBadWordList;
  }
  return 0;
}

// The array dump's "Nodes: N" line, written and flushed before any output
// file is put in place, so that a standard output that cannot take it
// leaves every file as it was.
bool writeNodesLine(size_t records, std::ostream& err) {
  std::printf("Nodes: %zu\n", records);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  err << kProgram << ": cannot write to standard output\n";
  return false;
}

bool writeAll(const std::vector<Output>& outputs, std::ostream& err) {
  const std::string fault = writeOutputs(outputs);
  if (fault.empty()) return true;
  err << fault << '\n';
  return false;
}

struct Options {
  bool strict = false;
  bool clamp = false;
  std::string dotTrie;
  std::string dotArray;
  bool dumpArray = false;
  std::vector<std::string> paths;
};

int usageError(std::ostream& err, const std::string& what) {
  err << kProgram << ": " << what << "\nTry 'nearword-compile --help'.\n";
  return kExitUsage;
}

int dumpArray(const std::string& dictPath, const std::string& dotPath, std::ostream& err) {
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  if (!tryLoadDictionary(dictPath.c_str(), nodes, error, status)) {
    err << error << '\n';
    return status;
  }
  if (!writeNodesLine(nodes.size(), err)) return kExitOutputFailed;
  if (!writeAll({{dotPath, [&](std::ostream& out) {
                    writeArrayGraph(nodes, out);
                    return static_cast<bool>(out);
                  }}},
                err))
    return kExitOutputFailed;
  err << "Array dump of " << dictPath << ": " << nodes.size() << " records, written to " << dotPath
      << '\n';
  return 0;
}

void writeSummary(const WordListReport& report, long stored, std::ostream& err) {
  err << "Words read: " << report.wordsRead << '\n'
      << "Words stored: " << stored << '\n'
      << "Duplicates (first frequency kept): " << report.duplicates + report.wordsInserted - stored
      << '\n'
      << "Words skipped: " << report.totalSkipped() << '\n';
  for (int r = 0; r < kSkipReasons; ++r) {
    if (report.skipped[r] == 0) continue;
    err << "  " << reasonText(r) << ": " << report.skipped[r] << " (";
    for (size_t i = 0; i < report.examples[r].size(); ++i)
      err << (i > 0 ? ", " : "") << "line " << report.examples[r][i].line << ' '
          << report.examples[r][i].word;
    err << (report.skipped[r] > kSkipExamples ? ", ...)" : ")") << '\n';
  }
  err << "Frequencies clamped to 2147483647: " << report.clamped << '\n';
}

int compileList(const Options& o, std::ostream& err) {
  const std::string& listPath = o.paths[0];
  const std::string& dictPath = o.paths[1];
  std::string text;
  if (const int status = readWholeFile(listPath, text, err); status != 0) return status;

  std::unique_ptr<TrieNode, void (*)(TrieNode*)> root(
      new TrieNode{nullptr, nullptr, static_cast<char>(kRootLetter), 0}, freeTrie);
  WordListReport report;
  const std::string fault = readWordList(text, root.get(), o.clamp, report);
  if (!fault.empty()) {
    err << listPath << ':' << fault << "; nothing written\n";
    return kExitBadWordList;
  }
  std::string().swap(text);
  if (o.strict && report.totalSkipped() > 0) {
    int first = -1;
    for (int r = 0; r < kSkipReasons; ++r)
      if (report.skipped[r] > 0 &&
          (first < 0 || report.examples[r][0].line < report.examples[first][0].line))
        first = r;
    const SkippedWord& w = report.examples[first][0];
    err << listPath << ':' << w.line << ": " << w.word << ' ' << reasonText(first)
        << "; --strict refuses the list (" << report.totalSkipped()
        << (report.totalSkipped() == 1 ? " word" : " words")
        << " cannot be stored), nothing written\n";
    return kExitBadWordList;
  }

  std::vector<Node> nodes;
  try {
    nodes = compileTrie(root.get());
  } catch (const std::runtime_error& e) {
    const bool tooMuch = std::strcmp(e.what(), "Too much nodes.") == 0;
    err << listPath << ": " << e.what();
    if (tooMuch) err << " (a child offset would exceed " << kMaxChildOffset << " records)";
    err << "; " << dictPath << " left as it was\n";
    return tooMuch ? kExitTooManyNodes : kExitBadWordList;
  }
  writeSummary(report, countWords(nodes), err);

  if (!o.dotArray.empty() && !writeNodesLine(nodes.size(), err)) return kExitOutputFailed;
  // Every output is written before any is put in place; the dumps go in
  // place first, so that whatever fails, DICT is either the new dictionary
  // with its dumps or the old one untouched.
  std::vector<Output> outputs;
  if (!o.dotTrie.empty())
    outputs.push_back({o.dotTrie, [&](std::ostream& out) {
                         printDictionary(root.get(), out);
                         return static_cast<bool>(out);
                       }});
  if (!o.dotArray.empty())
    outputs.push_back({o.dotArray, [&](std::ostream& out) {
                         writeArrayGraph(nodes, out);
                         return static_cast<bool>(out);
                       }});
  outputs.push_back({dictPath, [&](std::ostream& out) { return writeDictionary(nodes, out); }});
  if (!writeAll(outputs, err)) return kExitOutputFailed;
  if (!o.dotTrie.empty()) err << "Trie dump: " << o.dotTrie << '\n';
  if (!o.dotArray.empty()) err << "Array dump: " << o.dotArray << '\n';
  err << "Records written: " << nodes.size() << '\n'
      << "Bytes written: " << 4 + 4 * nodes.size() << " (" << dictPath << ")\n";
  return 0;
}

}  // namespace

int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
      o.paths.push_back(a);
    } else if (a == "--") {
      onlyPaths = true;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    } else if (a == "--version") {
      out << kProgram << ' ' << NEARWORD_VERSION << '\n';
      return 0;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--clamp") {
      o.clamp = true;
    } else if (a == "--dump-array") {
      o.dumpArray = true;
    } else if (a == "--dot-trie" || a == "--dot-array") {
      if (i + 1 == args.size()) return usageError(err, "option " + a + " needs a FILE");
      (a == "--dot-trie" ? o.dotTrie : o.dotArray) = args[++i];
    } else {
      return usageError(err, "unknown option " + a);
    }
  }
  if (o.dumpArray) {
    if (o.strict || o.clamp || !o.dotTrie.empty() || !o.dotArray.empty())
      return usageError(err, "--dump-array takes no other option");
    if (o.paths.size() != 2)
      return usageError(err, "--dump-array expects DICT and FILE, got " +
                                 std::to_string(o.paths.size()) + " arguments");
    return dumpArray(o.paths[0], o.paths[1], err);
  }
  if (o.paths.size() != 2)
    return usageError(err, "expected WORDLIST and DICT, got " + std::to_string(o.paths.size()) +
                               " arguments");
  return compileList(o, err);
}
