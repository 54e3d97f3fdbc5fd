// nearword::compile: a word list, from a file or from memory, read by the
// checking reader, laid out in either format and written, with its dumps,
// all or nothing.
#include <nearword/nearword.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictionary.h"
#include "output_file.h"
#include "reader.h"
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
  Trie root{new TrieNode{nullptr, nullptr, static_cast<char>(kRootLetter), 0}, freeTrie};

  // The first format's entries into the trie, after which nothing points
  // into the list's text.
  void buildTrie(bool utf8) {
    if (utf8) return;
    insertAll(root.get(), entries);
    std::vector<WordEntry>().swap(entries);
  }
};

// The compile once the list has been read: `source` names it in messages.
CompileSummary compileEntries(ReadList& list, const std::string& source,
                              const std::string& dictPath, const CompileOptions& options,
                              const std::function<void(const CompileSummary&)>& beforeWriting) {
  const WordListReport& report = list.report;
  std::vector<WordEntry>& entries = list.entries;
  std::string& arena = list.arena;
  const Trie& root = list.root;
  if (options.strict && report.totalSkipped() > 0)
    throw Error(ErrorKind::BadWordList, strictRefusal(source, report));
  std::vector<Node> nodes;
  std::vector<Utf8Node> letters;
  try {
    if (options.utf8)
      letters = compileUtf8Words(entries);
    else
      nodes = compileTrie(root.get());
  } catch (const TooMuchNodes& e) {
    throw Error(ErrorKind::TooManyNodes,
                source + ": " + e.what() +
                    (options.utf8 ? " (more than 4294967295 records)"
                                  : " (a child offset would exceed " +
                                        std::to_string(kMaxChildOffset) + " records)") +
                    "; " + dictPath + " left as it was");
  } catch (const std::runtime_error& e) {
    throw Error(ErrorKind::BadWordList,
                source + ": " + e.what() + "; " + dictPath + " left as it was");
  }
  std::vector<WordEntry>().swap(entries);
  std::string().swap(arena);

  CompileSummary summary;
  summary.wordsRead = report.wordsRead;
  if (options.utf8) {
    summary.wordsStored = 0;
    for (size_t i = 1; i < letters.size(); ++i) summary.wordsStored += letterOf(letters[i]) == 0;
  } else {
    summary.wordsStored = countWords(nodes);
  }
  summary.duplicates = report.duplicates + report.wordsInserted - summary.wordsStored;
  summary.wordsSkipped = report.totalSkipped();
  for (int r = 0; r < kSkipReasons; ++r) {
    summary.skipped[r] = report.skipped[r];
    summary.examples[r] = report.examples[r];
  }
  summary.clamped = report.clamped;
  summary.records = options.utf8 ? letters.size() : nodes.size();
  summary.bytes =
      options.utf8 ? sizeof(Utf8Header) + sizeof(Utf8Node) * letters.size() : 4 + 4 * nodes.size();
  if (beforeWriting) beforeWriting(summary);

  // Every output is written before any is put in place, and all are put in
  // place as one step, the dictionary first: whatever fails, DICT and its
  // dumps are all new or all as they were.
  std::vector<Output> outputs;
  outputs.push_back({dictPath, [&](std::ostream& out) {
                       return options.utf8 ? writeUtf8Dictionary(letters, out)
                                           : writeDictionary(nodes, out);
                     }});
  if (!options.dotTrie.empty())
    outputs.push_back({options.dotTrie, [&](std::ostream& out) {
                         if (options.utf8)
                           writeUtf8TrieGraph(letters.data(), letters.size(), out);
                         else
                           printDictionary(root.get(), out);
                         return static_cast<bool>(out);
                       }});
  if (!options.dotArray.empty())
    outputs.push_back({options.dotArray, [&](std::ostream& out) {
                         if (options.utf8)
                           writeUtf8ArrayGraph(letters.data(), letters.size(), out);
                         else
                           writeArrayGraph(nodes, out);
                         return static_cast<bool>(out);
                       }});
  if (const OutputResult failed = writeOutputs(outputs))
    throw Error(ErrorKind::OutputFailed, failed->message);
  return summary;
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
  ReadList list;
  if (const ListResult fault =
          readWordEntries(text, options.clamp, options.utf8, list.arena, list.entries, list.report))
    throw Error(ErrorKind::BadWordList, wordList + ':' + fault->message + "; nothing written");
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
  list.buildTrie(options.utf8);
  if (!options.utf8) std::string().swap(list.arena);  // the trie holds its own letters
  return compileEntries(list, "words", dictPath, options, beforeWriting);
}

}  // namespace nearword
