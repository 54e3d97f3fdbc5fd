// Helpers shared by the tests: byte fixtures, temporary files, and a plain
// brute-force optimal-string-alignment scan to compare searches against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nearword/nearword.h>

#include "dictionary.h"
#include "reference.h"
#include "tool.h"

// The library's internals, which these tests and tools drive directly.
using namespace nearword::detail;

// A file in a fresh temporary folder, removed with it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// The bytes of a compiled file: the count, then each record given as 4 bytes.
std::string dictionaryBytes(const std::vector<std::vector<uint8_t>>& records);

// Word and frequency pairs.
using WordList = std::vector<std::pair<std::string, int32_t>>;

// The node array of a word list, inserted in order.
std::vector<Node> compileWords(const WordList& words);

// The optimal string alignment distance, by the textbook table. Bytes of 128
// and more in `a` equal nothing (the dictionary holds 7-bit letters only).
int osaDistance(const std::string& a, const std::string& b);

// "word freq distance", the form in which tests compare matches.
std::string matchLine(const char* word, int64_t freq, int distance);

// The folder of shared word lists and misspellings: the environment's
// NEARWORD_DATA, else the build's default (CMake's NEARWORD_DATA).
std::string dataDir();

// Whether the shared data file `path` is missing: then the test should skip,
// saying so, except under CI (CI=true), where the data is required and the
// test fails here.
bool dataMissing(const std::string& path);

// Seed for randomised tests: NEARWORD_SEED when set, else a fixed one.
unsigned testSeed();

// One line per match, "word freq distance", in the ranked order, computed by
// scanning every word.
std::vector<std::string> bruteForce(const WordList& words, const std::string& query, int budget);

// The scan of bruteForce for a large word list: the words are made unique and
// sorted once, each word's distance table starts from the rows of the prefix
// it shares with the word before, and a word is given up as soon as a row
// exceeds the budget. Gives the same lines as bruteForce.
class BruteForceScan {
 public:
  explicit BruteForceScan(const WordList& words);
  std::vector<std::string> lines(const std::string& query, int budget);

 private:
  WordList words_;  // unique, sorted, with the first frequency of each
  size_t maxLength_ = 0;
  std::vector<int> table_;    // one row of query length + 1 cells per letter
  std::vector<int> rowBest_;  // the smallest cell of each row
};

// The same lines from a search function over a node array; frees the items.
using SearchFunction = void (*)(const char*, const Node*, int, std::vector<ResultItem*>&);
std::vector<std::string> searchLines(SearchFunction search, const std::vector<Node>& nodes,
                                     const std::string& query, int budget);

// One match of an answer line.
struct AnswerItem {
  std::string word;
  long long freq;
  long long distance;
};

// Reads one answer line (without its newline) as JSON: an array of objects
// with exactly the members "word" (a string), "freq" and "distance"
// (integers), and no white space outside strings. Returns an empty string and
// fills `items` on success, else what is wrong and where.
std::string parseAnswer(const std::string& line, std::vector<AnswerItem>& items);

// What the compile tool gave, run in-process through runCompile.
struct ToolRun {
  int status;
  std::string out;  // runCompile's `out` followed by what reached stdout
  std::string err;
};

// Runs the compile tool on `args`, where a leading "@" stands for the folder
// `dir`; in the output, that folder is taken out of every path again.
ToolRun runCompileTool(const TempDir& dir, const std::vector<std::string>& args);

// The query program's loop (runQueries) over a node array, opened through
// Dictionary::fromBuffer on its file bytes.
int runQueriesOver(const std::vector<Node>& nodes, std::FILE* in, std::FILE* out);

// What every way into a dictionary says of the file `bytes`: "" when it
// opens, else its message after "Invalid dictionary: PATH: ". The test fails
// unless Dictionary::open, read and mapped, and Dictionary::fromBuffer on
// the same bytes agree, the kind InvalidDictionary included; so does the
// file read through a pipe, unless `pipeMessage` says what a pipe gets
// instead (a pipe tells its size only at its end, and is told apart from
// the other format by its first word alone).
std::string refusalOfEveryDoor(const std::string& bytes, const char* pipeMessage = nullptr);
