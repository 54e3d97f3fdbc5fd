// nearword::compile: a word list, from a file or from memory, read by the
// checking reader, laid out in either format and written, with its dumps,
// all or nothing.
#include <nearword/nearword.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "compact_format.h"
#include "dictionary.h"
#include "dictionary_impl.h"
#include "list_forms.h"
#include "output_file.h"
#include "reader.h"
#include "record_view.h"
#include "utf8_format.h"

using namespace nearword::detail;

namespace nearword {

namespace {

using Trie = std::unique_ptr<TrieNode, void (*)(TrieNode*)>;

// What a compile lays out: the UTF-8 format from the entries themselves
// (which point into `arena`), the first format from the pointer trie, which
// is also what its trie dump draws.
struct ReadList {
  WordListReport report;
  std::string arena;
  std::vector<WordEntry> entries;
  // The known words as a list of their own, and what they are read into.
  std::string knownText, knownArena;
  std::string readAs;  // the list's form, when not words and counts
  long knownAdded = 0, knownSkipped = 0;
  bool clamp = false;  // --clamp: a frequency the layout cannot hold is clamped
  Trie root{new TrieNode{nullptr, nullptr, static_cast<char>(kRootLetter), 0}, freeTrie};

  // The first format's entries into the trie, after which nothing points
  // into the list's text.
  void buildTrie(bool utf8) {
    if (utf8) return;
    insertAll(root.get(), entries);
    std::vector<WordEntry>().swap(entries);
  }
};

// The first format, laid out from the pointer trie, which its trie dump
// draws.
struct ByteLayout {
  explicit ByteLayout(const ReadList& list) : trie(list.root.get()), nodes(compileTrie(trie)) {}
  static std::string tooMany() {
    return " (a child offset would exceed " + std::to_string(kMaxChildOffset) + " records)";
  }
  size_t wordsStored() const { return countWords(nodes); }
  std::optional<int64_t> sameFrequency() const {
    return detail::sameFrequency<ByteRecords>(nodes.data(), nodes.size());
  }
  static int64_t largestFrequency() { return INT32_MAX; }
  size_t records() const { return nodes.size(); }
  size_t bytes() const { return 4 + 4 * nodes.size(); }
  bool write(std::ostream& out) const { return writeDictionary(nodes, out); }
  void drawTrie(std::ostream& out) const { printDictionary(trie, out); }
  void drawArray(std::ostream& out) const { writeArrayGraph(nodes.data(), nodes.size(), out); }

  const TrieNode* trie;
  std::vector<Node> nodes;
};

// The UTF-8 format, laid out from the entries themselves: its compact
// version 2 where the words fit it, else version 1, whose frequencies have
// 31 bits: a larger one is clamped with --clamp, else refuses the list.
struct Utf8Layout {
  explicit Utf8Layout(ReadList& list) : letters(compileUtf8Words(list.entries, &counts)) {
    if (auto records = compactFromUtf8(letters, counts, alphabet)) {
      compact = std::move(*records);
      return;
    }
    long above = 0;
    for (int64_t& c : counts) {
      if (c <= int64_t{kUtf8MaxFrequency}) continue;
      ++above;
      c = kUtf8MaxFrequency;
    }
    if (above > 0 && !list.clamp)
      throw std::runtime_error(
          std::to_string(above) +
          " frequencies above 2147483647, which only a list of at most 127 distinct letters "
          "can store (--clamp stores them as 2147483647)");
    list.report.clamped += above;
  }
  static std::string tooMany() { return " (more than 4294967295 records)"; }
  size_t wordsStored() const { return counts.size(); }
  int64_t largestFrequency() const { return compact ? INT64_MAX : INT32_MAX; }
  std::optional<int64_t> sameFrequency() const {
    if (counts.size() < 2 ||
        std::any_of(counts.begin(), counts.end(), [&](int64_t c) { return c != counts[0]; }))
      return std::nullopt;
    return counts[0];
  }
  size_t records() const { return compact ? compact->size() : letters.size(); }
  size_t bytes() const {
    return compact ? sizeof(CompactHeader) + sizeof(Node) * compact->size()
                   : sizeof(Utf8Header) + sizeof(Utf8Node) * letters.size();
  }
  bool write(std::ostream& out) const {
    return compact ? writeCompactDictionary(*compact, alphabet, out)
                   : writeUtf8Dictionary(letters, out);
  }
  void drawTrie(std::ostream& out) const {
    writeUtf8TrieGraph(letters.data(), letters.size(), out);
  }
  void drawArray(std::ostream& out) const {
    if (!compact) return writeArrayGraph(letters.data(), letters.size(), out);
    CompactAlphabet a;
    a.set(alphabet.data(), static_cast<uint32_t>(alphabet.size() - 1));
    writeCompactArrayGraph(compact->data(), compact->size(), a, out);
  }

  std::vector<int64_t> counts;  // of the end-of-word records, in their order
  std::vector<Utf8Node> letters;
  std::vector<char32_t> alphabet;
  std::optional<std::vector<Node>> compact;
};

// The list laid out as Layout says; `source` names the list in messages.
template <class Layout>
Layout layOut(ReadList& list, const std::string& source, const std::string& dictPath) {
  try {
    Layout layout(list);
    std::vector<WordEntry>().swap(list.entries);
    std::string().swap(list.arena);
    return layout;
  } catch (const TooMuchNodes& e) {
    throw Error(ErrorKind::TooManyNodes,
                source + ": " + e.what() + Layout::tooMany() + "; " + dictPath + " left as it was");
  } catch (const std::runtime_error& e) {
    throw Error(ErrorKind::BadWordList,
                source + ": " + e.what() + "; " + dictPath + " left as it was");
  }
}

// The words of the known lists that the list lacks, after its entries,
// each with frequency 0.
void addKnownWords(ReadList& list, const std::vector<std::string>& paths, bool utf8) {
  if (paths.empty()) return;  // (the set of the list's words below is no small cost)
  for (const std::string& path : paths) {
    std::string text, message;
    switch (readWholeFile(path, text, message)) {
      case ReadResult::kNotFound: throw Error(ErrorKind::FileNotFound, message);
      case ReadResult::kReadError: throw Error(ErrorKind::BadWordList, message);
      case ReadResult::kRead: break;
    }
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      const size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) continue;
      line = line.substr(start);
      std::string_view word = line.substr(0, line.find_first_of(" \t\r"));
      if (const size_t slash = word.find('/'); slash != std::string_view::npos && slash > 0)
        word = word.substr(0, slash);  // a Hunspell word's flags
      if (word.front() == '#' || word.find_first_not_of("0123456789") == std::string_view::npos)
        continue;  // a comment, or a Hunspell list's count
      list.knownText.append(word).append(" 0\n");
    }
  }
  std::vector<WordEntry> known;
  WordListReport report;
  // Nothing in a list of words and zeros is refused.
  (void)readWordEntries(list.knownText, false, utf8, list.knownArena, known, report);
  list.knownSkipped = report.totalSkipped();
  std::unordered_set<std::string_view> words;
  words.reserve(list.entries.size() + known.size());
  for (const WordEntry& e : list.entries) words.emplace(e.bytes, e.length);
  for (const WordEntry& e : known) {
    if (!words.emplace(e.bytes, e.length).second) continue;
    list.entries.push_back(e);
    ++list.knownAdded;
  }
  list.report.wordsInserted += list.knownAdded;
}

CompileSummary summarize(const WordListReport& report, size_t wordsStored) {
  CompileSummary summary;
  summary.wordsRead = report.wordsRead;
  summary.wordsStored = wordsStored;
  summary.duplicates = report.duplicates + report.wordsInserted - wordsStored;
  summary.wordsSkipped = report.totalSkipped();
  for (int r = 0; r < kSkipReasons; ++r) {
    summary.skipped[r] = report.skipped[r];
    summary.examples[r] = report.examples[r];
  }
  summary.clamped = report.clamped;
  return summary;
}

// The layout and its dumps written. Every output is written before any is
// put in place, and all are put in place as one step, the dictionary first:
// whatever fails, DICT and its dumps are all new or all as they were.
template <class Layout>
CompileSummary writeLayout(const Layout& layout, const ReadList& list, const std::string& dictPath,
                           const CompileOptions& options,
                           const std::function<void(const CompileSummary&)>& beforeWriting) {
  CompileSummary summary = summarize(list.report, layout.wordsStored());
  summary.knownAdded = list.knownAdded;
  summary.knownSkipped = list.knownSkipped;
  summary.readAs = list.readAs;
  summary.sameFrequency = layout.sameFrequency();
  summary.clampedTo = layout.largestFrequency();
  summary.records = layout.records();
  summary.bytes = layout.bytes();
  if (beforeWriting) beforeWriting(summary);

  std::vector<Output> outputs;
  outputs.push_back({dictPath, [&](std::ostream& out) { return layout.write(out); }});
  if (!options.dotTrie.empty())
    outputs.push_back({options.dotTrie, [&](std::ostream& out) {
                         layout.drawTrie(out);
                         return static_cast<bool>(out);
                       }});
  if (!options.dotArray.empty())
    outputs.push_back({options.dotArray, [&](std::ostream& out) {
                         layout.drawArray(out);
                         return static_cast<bool>(out);
                       }});
  if (const OutputResult failed = writeOutputs(outputs))
    throw Error(ErrorKind::OutputFailed, failed->message);
  return summary;
}

// The compile once the list has been read: `source` names it in messages.
CompileSummary compileEntries(ReadList& list, const std::string& source,
                              const std::string& dictPath, const CompileOptions& options,
                              const std::function<void(const CompileSummary&)>& beforeWriting) {
  if (options.strict && list.report.totalSkipped() > 0)
    throw Error(ErrorKind::BadWordList, strictRefusal(source, list.report));
  if (options.utf8)
    return writeLayout(layOut<Utf8Layout>(list, source, dictPath), list, dictPath, options,
                       beforeWriting);
  return writeLayout(layOut<ByteLayout>(list, source, dictPath), list, dictPath, options,
                     beforeWriting);
}

std::vector<std::string> outputsOf(const std::string& dictPath, const CompileOptions& options) {
  std::vector<std::string> paths = {dictPath};
  if (!options.dotTrie.empty()) paths.push_back(options.dotTrie);
  if (!options.dotArray.empty()) paths.push_back(options.dotArray);
  return paths;
}

}  // namespace

CompileSummary compile(const std::string& wordList, const std::string& dictPath,
                       const CompileOptions& options,
                       const std::function<void(const CompileSummary&)>& beforeWriting) {
  if (const OutputResult same = refuseSameFiles({wordList}, outputsOf(dictPath, options)))
    throw Error(ErrorKind::OutputFailed, same->message);
  std::string text, message;
  switch (readWholeFile(wordList, text, message)) {
    case ReadResult::kNotFound: throw Error(ErrorKind::FileNotFound, message);
    case ReadResult::kReadError: throw Error(ErrorKind::BadWordList, message);
    case ReadResult::kRead: break;
  }
  ListLayout layout;
  layout.countFirst = options.countFirst;
  layout.separator = options.separator;
  if (options.defaultCount) {
    layout.defaultCount = *options.defaultCount;
    layout.defaultCountGiven = true;
  }
  const ListForm form = formOf(text, layout);
  if (form != ListForm::kPairs) {
    std::string rewritten;
    if (const ListResult fault = rewriteList(text, form, layout, rewritten))
      throw Error(ErrorKind::BadWordList, wordList + ':' + fault->message + "; nothing written");
    text.swap(rewritten);
  }
  ReadList list;
  list.clamp = options.clamp;
  if (form != ListForm::kPairs) list.readAs = formText(form);
  if (const ListResult fault =
          readWordEntries(text, options.clamp, options.utf8, list.arena, list.entries, list.report))
    throw Error(ErrorKind::BadWordList, wordList + ':' + fault->message + "; nothing written");
  addKnownWords(list, options.known, options.utf8);
  list.buildTrie(options.utf8);
  std::string().swap(text);
  return compileEntries(list, wordList, dictPath, options, beforeWriting);
}

CompileSummary compile(std::span<const WordFrequency> words, const std::string& dictPath,
                       const CompileOptions& options,
                       const std::function<void(const CompileSummary&)>& beforeWriting) {
  if (const OutputResult same = refuseSameFiles({}, outputsOf(dictPath, options)))
    throw Error(ErrorKind::OutputFailed, same->message);
  ReadList list;
  const ListResult fault = readMemoryEntries(
      words.size(),
      [&](size_t i) {
        return ListedWord{words[i].word, words[i].freq};
      },
      options.clamp, options.utf8, list.arena, list.entries, list.report);
  if (fault) throw Error(ErrorKind::BadWordList, "words:" + fault->message + "; nothing written");
  addKnownWords(list, options.known, options.utf8);
  list.buildTrie(options.utf8);
  if (!options.utf8) std::string().swap(list.arena);  // the trie holds its own letters
  return compileEntries(list, "words", dictPath, options, beforeWriting);
}

std::string detail::compiledBytes(std::span<const WordFrequency> words, bool utf8) {
  ReadList list;
  const ListResult fault = readMemoryEntries(
      words.size(),
      [&](size_t i) {
        return ListedWord{words[i].word, words[i].freq};
      },
      false, utf8, list.arena, list.entries, list.report);
  if (fault) throw Error(ErrorKind::BadWordList, "nearword: added words:" + fault->message);
  for (int r = 0; r < kSkipReasons; ++r)
    if (list.report.skipped[r] > 0) {
      const SkippedWord& w = list.report.examples[r][0];
      throw Error(ErrorKind::BadWordList,
                  "nearword: the word " + w.word + ' ' + skipReasonText(r) + "; no word added");
    }
  list.buildTrie(utf8);
  std::ostringstream out;
  const bool written = utf8 ? layOut<Utf8Layout>(list, "words", "the dictionary").write(out)
                            : layOut<ByteLayout>(list, "words", "the dictionary").write(out);
  if (!written) throw Error(ErrorKind::Internal, "nearword: words could not be laid out");
  return std::move(out).str();
}

}  // namespace nearword
