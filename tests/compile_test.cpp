// The compile tool, driven in-process through runCompile: golden runs of its
// summary, exit status and output files, the token rules held against
// parseDictionary, malformed lists, and the guarantee that a failed compile
// leaves the old dictionary as it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"
#include "reader.h"
#include "support.h"

using namespace std::string_literals;

namespace {

using RunResult = ToolRun;

RunResult run(const TempDir& dir, const std::vector<std::string>& args) {
  return runCompileTool(dir, args);
}

// "name size" for every entry of the folder, sorted; a folder as "name/",
// a symlink as "name -> target".
std::string listing(const TempDir& dir) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink())
      lines.push_back(name + " -> " + std::filesystem::read_symlink(e.path()).string());
    else if (e.is_directory())
      lines.push_back(name + "/");
    else if (!e.is_regular_file())
      lines.push_back(name + " (not a file)");
    else
      lines.push_back(name + " " + std::to_string(e.file_size()));
  }
  std::sort(lines.begin(), lines.end());
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The compiled dictionary of the word "a" with frequency 5.
const std::string kOldDictionary =
    dictionaryBytes({{0x01, 0x00, 0x00, 0xBF}, {0x01, 0x00, 0x00, 0xE1}, {0x05, 0x00, 0x00, 0x80}});

// A list with every kind of word the format cannot hold, in the style of
// real multilingual frequency lists: UTF-8 words (2- and 3-byte), a word
// with a zero byte, a negative frequency, a word of 1100 bytes, and a
// duplicate. It starts with a UTF-8 byte-order mark.
const std::string kMixedList =
    "\xEF\xBB\xBF"
    "the 5000\n"
    "caf\xC3\xA9 120\n"
    "cafe 90\n"
    "\xCE\xB1\xCF\x83\xCF\x86\xCE\xAC\xCE\xBB\xCE\xB5\xCE\xB9\xCE\xB1 70\n"
    "na\xC3\xAFve 40\n"
    "\xE4\xB8\xAD\xE6\x96\x87 33\n"
    "\xD7\x94\xD7\xA8\xD7\x91\xD7\xA2 21\n"
    "nul\0byte 7\n"s
    "minus -4\n"
    "the 12\n"
    "cafe 1\n" +
    std::string(1100, 'x') +
    " 2\n"
    "zebra 3\n";

struct GoldenCase {
  const char* name;  // tests/compile_golden/NAME.txt
  // Files made before the run; a name ending in "/" is a folder.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::vector<std::string> shown;  // output files whose text the golden file holds
};

const std::string kSmallList = "to 40\ntea 12\nten 30\ni 70\nin 55\ninn 3\n";

const GoldenCase kGoldenCases[] = {
    // A clean list: summary, files, and the dumps of both forms.
    {"clean",
     {{"words.txt", kSmallList}},
     {"--dot-trie", "@trie.dot", "--dot-array", "@array.dot", "@words.txt", "@dict.bin"},
     {"trie.dot", "array.dot"}},
    // An unreadable frequency: its line and token, nothing written.
    {"bad_frequency",
     {{"words.txt", "apple 3\npear 4\nplum x\nfig 2\n"}},
     {"@words.txt", "@dict.bin"},
     {}},
    // A count above the 32-bit range is refused without --clamp ...
    {"above_range", {{"words.txt", "the 23135851162\nof 7\n"}}, {"@words.txt", "@dict.bin"}, {}},
    // ... and stored as 2147483647 with it (through the frequency escape);
    // a skipped word is not counted as clamped.
    {"clamp",
     {{"words.txt", "the 23135851162\nof 7\nna\xC3\xAFve 9999999999\nand 2147483648\n"}},
     {"--clamp", "@words.txt", "@dict.bin"},
     {}},
    // Words the format cannot hold are skipped, counted and shown.
    {"non_ascii", {{"words.txt", kMixedList}}, {"@words.txt", "@dict.bin"}, {}},
    // --strict refuses the same list and writes nothing.
    {"strict", {{"words.txt", kMixedList}}, {"--strict", "@words.txt", "@dict.bin"}, {}},
    // An output folder that does not exist.
    {"unwritable", {{"words.txt", kSmallList}}, {"@words.txt", "@missing/dict.bin"}, {}},
    // DICT names a folder: the rename fails, the temporary file goes.
    {"dict_is_folder",
     {{"words.txt", kSmallList}, {"dict.bin/", ""}},
     {"@words.txt", "@dict.bin"},
     {}},
    // A bad list beside a good dictionary leaves the dictionary as it was.
    {"existing_dict_survives",
     {{"words.txt", "good 1\nbad 1x\n"}, {"dict.bin", kOldDictionary}},
     {"@words.txt", "@dict.bin"},
     {}},
    {"missing_list", {}, {"@words.txt", "@dict.bin"}, {}},
    // A read error is not the end of the list.
    {"list_is_folder", {{"words.txt/", ""}}, {"@words.txt", "@dict.bin"}, {}},
    // The array dump of an existing dictionary.
    {"dump_array",
     {{"dict.bin", kOldDictionary}},
     {"--dump-array", "@dict.bin", "@array.dot"},
     {"array.dot"}},
    // An invalid dictionary is refused by the validating loader.
    {"dump_array_invalid",
     {{"dict.bin", dictionaryBytes({{0x05, 0x00, 0x00, 0xBF}})}},
     {"--dump-array", "@dict.bin", "@array.dot"},
     {}},
    {"dump_array_missing", {}, {"--dump-array", "@dict.bin", "@array.dot"}, {}},
    {"help", {}, {"--help"}, {}},
    {"no_arguments", {}, {}, {}},
    {"unknown_option", {}, {"--fast", "@words.txt", "@dict.bin"}, {}},
    {"option_without_file", {}, {"@words.txt", "@dict.bin", "--dot-trie"}, {}},
    {"dump_array_extra_option", {}, {"--strict", "--dump-array", "@dict.bin", "@array.dot"}, {}},
};

std::string goldenText(const GoldenCase& c, const TempDir& dir, const RunResult& r) {
  std::string s = "exit " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" +
                  r.err + "--- folder\n" + listing(dir);
  for (const std::string& f : c.shown) s += "--- " + f + "\n" + readFile(dir.path(f));
  return s;
}

// Shown in test listings by its name alone.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class GoldenRun : public testing::TestWithParam<GoldenCase> {};

// NEARWORD_UPDATE_GOLDEN=1 rewrites the expected files from the real runs.
TEST_P(GoldenRun, MatchesExpectedFile) {
  const GoldenCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, bytes] : c.files) {
    if (name.back() == '/')
      std::filesystem::create_directory(dir.path(name));
    else
      writeFile(dir.path(name), bytes);
  }
  const std::string actual = goldenText(c, dir, run(dir, c.args));
  const std::string expectedPath = std::string(NEARWORD_GOLDEN_DIR) + "/" + c.name + ".txt";
  if (std::getenv("NEARWORD_UPDATE_GOLDEN") != nullptr) writeFile(expectedPath, actual);
  EXPECT_EQ(readFile(expectedPath), actual) << "expected file: " << expectedPath;
}

INSTANTIATE_TEST_SUITE_P(Compile, GoldenRun, testing::ValuesIn(kGoldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompileTool, PrintsProjectVersion) {
  TempDir dir;
  const RunResult r = run(dir, {"--version"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("nearword-compile "s + NEARWORD_VERSION + "\n", r.out);
}

// Lists that parseDictionary reads in full: the tool must store exactly the
// same dictionary, byte for byte.
struct SameAsParse {
  const char* comment;
  std::string list;
};

const SameAsParse kSameAsParse[] = {
    {"digits end the frequency; the rest of the token is the next word", "apple 12pear 3\n"},
    {"several pairs on one line, tabs", "a 1 b 2\tc 3\n"},
    {"word and frequency on separate lines", "a\n1\nb\n\n2\n"},
    {"a sign and leading zeros", "a +5 b 007 c -0\n"},
    {"carriage returns, form feeds and vertical tabs are whitespace", "x 1\r\ny 2\f\vz 3\r\n"},
    {"no newline after the last number", "last 9"},
    {"a duplicate keeps its first frequency", "dup 1\nother 2\ndup 3\n"},
    {"inline frequency, escape at 16777215, escape above",
     "to 16777214 tea 16777215 ten 20000000\n"},
    {"the end-of-word record ends its group", "a 7 ab 3 b 2\n"},
    {"the same words in the other order", "b 2 ab 3 a 7\n"},
    {"a word made of digits, the largest frequency", "2147483647 2147483647\n"},
    {"an empty list", ""},
    {"only whitespace", " \n\t\r\n"},
    {"a word of 1023 bytes, the longest the format holds", std::string(1023, 'w') + " 1\n"},
};

TEST(CompileTool, StoresWhatParseDictionaryReads) {
  for (const SameAsParse& c : kSameAsParse) {
    SCOPED_TRACE(c.comment);
    TempDir dir;
    writeFile(dir.path("words.txt"), c.list);
    const RunResult r = run(dir, {"@words.txt", "@dict.bin"});
    ASSERT_EQ(0, r.status) << r.err;
    TrieNode* root = parseDictionary(dir.path("words.txt").c_str());
    saveDictionary(root, dir.path("parsed.bin").c_str());
    freeTrie(root);
    EXPECT_EQ(readFile(dir.path("parsed.bin")), readFile(dir.path("dict.bin")));
  }
}

TEST(CompileTool, WritesDumpsOfTheLibrary) {
  TempDir dir;
  writeFile(dir.path("words.txt"), kMixedList);
  ASSERT_EQ(0, run(dir, {"--dot-trie", "@trie.dot", "--dot-array", "@array.dot", "@words.txt",
                         "@dict.bin"})
                   .status);
  // The dumps of the words that were stored, inserted in list order.
  TrieNode* root = new TrieNode{nullptr, nullptr, '?', 0};
  for (const auto& [w, f] : WordList{{"the", 5000}, {"cafe", 90}, {"zebra", 3}})
    insert(root, w.c_str(), f);
  const std::vector<Node> nodes = compileTrie(root);
  std::ostringstream trie, array, compiled;
  printDictionary(root, trie);
  testing::internal::CaptureStdout();
  printDictionary(nodes, array);
  testing::internal::GetCapturedStdout();
  writeDictionary(nodes, compiled);
  freeTrie(root);
  EXPECT_EQ(trie.str(), readFile(dir.path("trie.dot")));
  EXPECT_EQ(array.str(), readFile(dir.path("array.dot")));
  EXPECT_EQ(compiled.str(), readFile(dir.path("dict.bin")));
}

TEST(CompileTool, ClampStoresLargestFrequency) {
  TempDir dir;
  writeFile(dir.path("words.txt"), "the 23135851162\nof 7\n");
  ASSERT_EQ(0, run(dir, {"--clamp", "@words.txt", "@dict.bin"}).status);
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  ASSERT_TRUE(tryLoadDictionary(dir.path("dict.bin").c_str(), nodes, error, status)) << error;
  EXPECT_EQ(std::vector<std::string>{"the 2147483647 0"}, searchLines(levenstein, nodes, "the", 0));
}

// Lists that parseDictionary would cut short: each is refused with its own
// line and token, and nothing is written.
struct Malformed {
  const char* comment;
  std::string list;
  const char* error;
};

const Malformed kMalformed[] = {
    {"not a number", "apple x pear 3\n",
     "words.txt:1: frequency of \"apple\" is not a number: \"x\""},
    {"no frequency after the last word", "a 1\nb\n",
     "words.txt:2: \"b\" has no frequency (the list ends after it)"},
    {"one above INT32_MAX", "a 1\nb 2147483648\n",
     "words.txt:2: frequency of \"b\" is outside the 32-bit range: \"2147483648\" (--clamp stores "
     "it as 2147483647)"},
    {"below INT32_MIN", "a -2147483649\n",
     "words.txt:1: frequency of \"a\" is outside the 32-bit range: \"-2147483649\""},
    {"a lone sign, lines counted across blank lines", "a 1\n\n\nb +\n",
     "words.txt:4: frequency of \"b\" is not a number: \"+\""},
    {"a word alone on its line, and no number after it", "a 1\nb\n-x\n",
     "words.txt:2: \"b\" has no frequency on its line (the next token, \"-x\" on line 3, is not "
     "a number)"},
    {"a very long number", "a 99999999999999999999999999\n",
     "words.txt:1: frequency of \"a\" is outside the 32-bit range: \"99999999999999999999999999\" "
     "(--clamp stores it as 2147483647)"},
    {"a word that is cut after 40 bytes in the message", std::string(50, 'q') + " ?\n",
     "words.txt:1: frequency of \"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\"... (50 bytes) is not "
     "a "
     "number: \"?\""},
    {"a control byte in the token is escaped", "a \x01z\n",
     "words.txt:1: frequency of \"a\" is not a number: \"\\x01z\""},
    {"the byte-order mark only counts at the start", "a 1 \xEF\xBB\xBF 2\n", nullptr},
};

TEST(CompileTool, RefusesListsWithUnreadableFrequencies) {
  for (const Malformed& c : kMalformed) {
    SCOPED_TRACE(c.comment);
    TempDir dir;
    writeFile(dir.path("words.txt"), c.list);
    const RunResult r = run(dir, {"@words.txt", "@dict.bin"});
    if (c.error == nullptr) {
      // Mid-list, the mark is an ordinary word of high bytes: skipped.
      EXPECT_EQ(0, r.status);
      EXPECT_NE(std::string::npos, r.err.find("holds a byte of 128 or more: 1")) << r.err;
      continue;
    }
    EXPECT_EQ(kExitBadWordList, r.status);
    EXPECT_EQ(c.error + "; nothing written\n"s, r.err);
    EXPECT_EQ("words.txt " + std::to_string(c.list.size()) + "\n", listing(dir));
  }
}

// Every way a compile can fail, each run beside a good dictionary.
TEST(CompileTool, FailedCompileLeavesOldDictionary) {
  struct Failing {
    const char* comment;
    std::string list;
    std::vector<std::string> args;
    int status;
  };
  const Failing cases[] = {
      {"bad frequency", "a 1 b x\n", {"@words.txt", "@dict.bin"}, kExitBadWordList},
      {"strict refusal",
       "a 1 caf\xC3\xA9 2\n",
       {"--strict", "@words.txt", "@dict.bin"},
       kExitBadWordList},
      {"dump in a missing folder",
       "a 1\n",
       {"--dot-trie", "@no/t.dot", "@words.txt", "@dict.bin"},
       kExitWriteFailed},
      {"usage error", "a 1\n", {"--dot-array"}, kExitUsage},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir dir;
    writeFile(dir.path("words.txt"), c.list);
    writeFile(dir.path("dict.bin"), kOldDictionary);
    const std::string before = listing(dir);
    EXPECT_EQ(c.status, run(dir, c.args).status);
    EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
    EXPECT_EQ(before, listing(dir));
  }
}

// An output that is the same file as an input, or as another output, in
// each of the forms a path can take, is refused before anything is read or
// written, with one line naming both.
TEST(CompileTool, RefusesAnOutputThatIsAnInput) {
  struct Case {
    const char* comment;
    std::vector<std::string> args;
    std::string message;  // the last line of stderr
  } cases[] = {
      {"the list as DICT",
       {"@words.txt", "@words.txt"},
       "words.txt: is the same file as the input words.txt; nothing written"},
      {"the list as a dump",
       {"--dot-trie", "@words.txt", "@words.txt", "@dict.bin"},
       "words.txt: is the same file as the input words.txt; nothing written"},
      {"a symlink to the list",
       {"@words.txt", "@link.txt"},
       "link.txt: is the same file as the input words.txt; nothing written"},
      {"a hard link to the list",
       {"--dot-array", "@hard.txt", "@words.txt", "@dict.bin"},
       "hard.txt: is the same file as the input words.txt; nothing written"},
      {"the list by another path",
       {"@words.txt", "@./words.txt"},
       "./words.txt: is the same file as the input words.txt; nothing written"},
      {"one dump twice",
       {"--dot-trie", "@t.dot", "--dot-array", "@t.dot", "@words.txt", "@dict.bin"},
       "t.dot: is the same file as the output t.dot; nothing written"},
      {"DICT as its own array dump",
       {"--dump-array", "@dict.bin", "@dict.bin"},
       "dict.bin: is the same file as the input dict.bin; nothing written"},
      {"DICT's symlink as its dump",
       {"--dump-array", "@dict.bin", "@dict-link.bin"},
       "dict-link.bin: is the same file as the input dict.bin; nothing written"},
      // Outputs that do not exist yet are one place by their folder and name.
      {"a new DICT as its own dump",
       {"--dot-trie", "@new.dict", "@words.txt", "@new.dict"},
       "new.dict: is the same file as the output new.dict; nothing written"},
      {"a new dump twice",
       {"--dot-trie", "@x.dot", "--dot-array", "@sub/../x.dot", "@words.txt", "@dict.bin"},
       "sub/../x.dot: is the same file as the output x.dot; nothing written"},
      {"a dangling symlink and its target",
       {"--dot-trie", "@dangling.dot", "--dot-array", "@gone.dot", "@words.txt", "@dict.bin"},
       "gone.dot: is the same file as the output dangling.dot; nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir dir;
    writeFile(dir.path("words.txt"), kSmallList);
    writeFile(dir.path("dict.bin"), kOldDictionary);
    writeFile(dir.path("t.dot"), "old dump");
    std::filesystem::create_symlink("words.txt", dir.path("link.txt"));
    std::filesystem::create_hard_link(dir.path("words.txt"), dir.path("hard.txt"));
    std::filesystem::create_symlink("dict.bin", dir.path("dict-link.bin"));
    std::filesystem::create_directory(dir.path("sub"));
    std::filesystem::create_symlink("gone.dot", dir.path("dangling.dot"));
    const std::string before = listing(dir);
    const RunResult r = run(dir, c.args);
    EXPECT_EQ(kExitWriteFailed, r.status);
    EXPECT_EQ(c.message + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, listing(dir));
    EXPECT_EQ(kSmallList, readFile(dir.path("words.txt")));
    EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
  }
}

// A write that fails half-way (the file size limit stops it after 64
// bytes) is reported, and the temporary file is removed.
TEST(CompileTool, FailedWriteLeavesOldDictionary) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 100; ++i) list += "word" + std::to_string(i) + " " + std::to_string(i) + "\n";
  writeFile(dir.path("words.txt"), list);
  writeFile(dir.path("dict.bin"), kOldDictionary);
  const std::string before = listing(dir);

  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit limited = saved;
  limited.rlim_cur = 64;
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  const RunResult r = run(dir, {"@words.txt", "@dict.bin"});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(kExitWriteFailed, r.status);
  EXPECT_NE(std::string::npos, r.err.find("dict.bin: write failed: File too large\n")) << r.err;
  EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
  EXPECT_EQ(before, listing(dir));
}

TEST(CompileTool, ReplacesOldDictionaryOnSuccess) {
  TempDir dir;
  writeFile(dir.path("words.txt"), kSmallList);
  writeFile(dir.path("dict.bin"), kOldDictionary);
  ASSERT_EQ(0, run(dir, {"@words.txt", "@dict.bin"}).status);
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  ASSERT_TRUE(tryLoadDictionary(dir.path("dict.bin").c_str(), nodes, error, status)) << error;
  EXPECT_EQ(6, countWords(nodes));
  EXPECT_EQ("dict.bin " + std::to_string(4 + 4 * nodes.size()) + "\nwords.txt " +
                std::to_string(kSmallList.size()) + "\n",
            listing(dir));
}

// A word listed more than once: its first entry decides whether it is
// stored, skipped, clamped or refused; every later entry is a duplicate and
// nothing else.
TEST(CompileTool, FirstEntryOfAWordDecides) {
  struct Case {
    const char* comment;
    std::string list;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> summary;  // lines the summary must hold
    std::vector<std::string> stored;   // "word freq" of every stored word, sorted
  };
  const Case cases[] = {
      {"a later count above the range is neither clamped nor refused",
       "a 5\na 9999999999\n",
       {"--clamp"},
       0,
       {"Duplicates (first frequency kept): 1", "Frequencies clamped to 2147483647: 0"},
       {"a 5"}},
      {"the same without --clamp",
       "a 5\na 9999999999\n",
       {},
       0,
       {"Duplicates (first frequency kept): 1"},
       {"a 5"}},
      {"a later negative count is not a word --strict refuses",
       "a 5\na -3\n",
       {"--strict"},
       0,
       {"Duplicates (first frequency kept): 1", "Words skipped: 0"},
       {"a 5"}},
      {"a first negative count skips the word, whatever follows",
       "neg -4\nneg 5\nok 1\n",
       {},
       0,
       {"Words stored: 1", "Duplicates (first frequency kept): 1", "Words skipped: 1",
        "  has a negative frequency: 1 (line 1 \"neg\")"},
       {"ok 1"}},
      {"a first count above the range is clamped, the later one is a duplicate",
       "big 9999999999\nbig 7\nbig 8888888888\n",
       {"--clamp"},
       0,
       {"Duplicates (first frequency kept): 2", "Frequencies clamped to 2147483647: 1"},
       {"big 2147483647"}},
      {"a word the format cannot hold is skipped once",
       "caf\xC3\xA9 1\ncaf\xC3\xA9 2\n",
       {},
       0,
       {"Duplicates (first frequency kept): 1",
        "  holds a byte of 128 or more: 1 (line 1 \"café\"); --utf8 stores UTF-8 words"},
       {}},
      {"plain duplicates still count",
       "x 1\ny 2\nx 3\n",
       {},
       0,
       {"Duplicates (first frequency kept): 1"},
       {"x 1", "y 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir dir;
    writeFile(dir.path("words.txt"), c.list);
    std::vector<std::string> args = c.options;
    args.push_back("@words.txt");
    args.push_back("@dict.bin");
    const RunResult r = run(dir, args);
    ASSERT_EQ(c.status, r.status) << r.err;
    for (const std::string& line : c.summary)
      EXPECT_NE(std::string::npos, r.err.find(line + "\n")) << "missing [" << line << "] in\n"
                                                            << r.err;
    std::vector<Node> nodes;
    std::string error;
    int status = 0;
    ASSERT_TRUE(tryLoadDictionary(dir.path("dict.bin").c_str(), nodes, error, status)) << error;
    // Every stored word: the empty query within the longest word's length.
    std::vector<std::string> stored;
    for (std::string line : searchLines(levenstein, nodes, "", kMaxWordLength))
      stored.push_back(line.substr(0, line.rfind(' ')));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(c.stored, stored);
  }
  // A count out of range refuses the list only on a word's first entry.
  TempDir dir;
  writeFile(dir.path("words.txt"), "a 99999999999\na 5\n");
  const RunResult r = run(dir, {"@words.txt", "@dict.bin"});
  EXPECT_EQ(kExitBadWordList, r.status);
  EXPECT_EQ(
      "words.txt:1: frequency of \"a\" is outside the 32-bit range: \"99999999999\" (--clamp "
      "stores it as 2147483647); nothing written\n",
      r.err);
}

// The output files keep what their paths name: a symlink stays a link and
// the file it points to is replaced, with its mode and (where the process may
// set it) its owner; a dangling link gets its file; a FIFO is written
// straight into; a folder is refused.
TEST(CompileTool, OutputsKeepWhatThePathNames) {
  TempDir dir;
  writeFile(dir.path("words.txt"), kSmallList);
  writeFile(dir.path("dog.txt"), "dog 3\n");
  ASSERT_EQ(0, run(dir, {"@dog.txt", "@dog.bin"}).status);
  const std::string dog = readFile(dir.path("dog.bin"));
  namespace fs = std::filesystem;

  writeFile(dir.path("real.bin"), kOldDictionary);
  ASSERT_EQ(0, ::chmod(dir.path("real.bin").c_str(), 0640));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, ::chown(dir.path("real.bin").c_str(), 4321, 8765));
  }
  fs::create_symlink("real.bin", dir.path("link.bin"));
  fs::create_symlink("made.bin", dir.path("dangling.bin"));
  ASSERT_EQ(0, run(dir, {"--dot-trie", "@dangling.bin", "@dog.txt", "@link.bin"}).status);
  EXPECT_TRUE(fs::is_symlink(dir.path("link.bin")));
  EXPECT_EQ(dog, readFile(dir.path("real.bin")));
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir.path("real.bin").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  if (root) {
    EXPECT_EQ(4321u, st.st_uid);
    EXPECT_EQ(8765u, st.st_gid);
  }
  EXPECT_TRUE(fs::is_symlink(dir.path("dangling.bin")));
  EXPECT_EQ("digraph G {", readFile(dir.path("made.bin")).substr(0, 11));

  ASSERT_EQ(0, ::mkfifo(dir.path("fifo").c_str(), 0600));
  std::string fromFifo;
  std::thread reader([&] { fromFifo = readFile(dir.path("fifo")); });
  const RunResult viaFifo = run(dir, {"@dog.txt", "@fifo"});
  reader.join();
  EXPECT_EQ(0, viaFifo.status) << viaFifo.err;
  EXPECT_EQ(dog, fromFifo);
  EXPECT_TRUE(fs::is_fifo(dir.path("fifo")));

  fs::create_directory(dir.path("folder"));
  fs::create_symlink("folder", dir.path("to-folder"));
  const std::string before = listing(dir);
  for (const char* folder : {"@folder", "@to-folder"}) {
    const RunResult r = run(dir, {"--dot-array", "@array.dot", "@words.txt", folder});
    EXPECT_EQ(kExitWriteFailed, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find(std::string(folder + 1) + ": is a folder, not a file\n"))
        << r.err;
    EXPECT_EQ(before, listing(dir));
  }
}

// A named temporary (the form used where the file system has no unnamed
// one) is removed by SIGINT, SIGTERM and SIGHUP while it is being written,
// and the process still ends by the signal. A child process writes, tells
// the test it is half-way, and waits to be signalled.
TEST(CompileTool, SignalsRemoveNamedTemporaries) {
  for (const bool unnamed : {false, true}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + " temporary, signal " +
                   std::to_string(signal));
      TempDir dir;
      writeFile(dir.path("dict.bin"), kOldDictionary);
      int ready[2];
      ASSERT_EQ(0, ::pipe(ready));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(ready[0]);
        installOutputCleanup();
        writeOutputs({{dir.path("dict.bin"),
                       [&](std::ostream& out) {
                         out << "half a dictionary" << std::flush;
                         (void)!::write(ready[1], "w", 1);
                         for (;;) ::pause();
                         return true;
                       }}},
                     unnamed);
        ::_exit(0);
      }
      ::close(ready[1]);
      char byte;
      ASSERT_EQ(1, ::read(ready[0], &byte, 1));
      ::close(ready[0]);
      // While it writes, a named temporary is there to be seen beside DICT.
      const size_t entries =
          static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path("")), {}));
      EXPECT_EQ(unnamed ? 1u : 2u, entries);
      ASSERT_EQ(0, ::kill(child, signal));
      int status = 0;
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ("dict.bin 16\n", listing(dir));
      EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
    }
  }
}

// What the commit hook does at its chosen step: fail the rename there (and,
// to take the path of a file system that cannot swap two names, fail every
// swap before it with EINVAL), or send SIGTERM, which the commit holds back.
size_t gHookStep = 0;
int gHookError = 0;  // the errno of the chosen step, or 0 for SIGTERM
bool gHookNoSwap = false;
int commitStepHook(size_t step) {
  if (step < gHookStep) return gHookNoSwap ? EINVAL : 0;
  if (step > gHookStep) return 0;
  if (gHookError != 0) return gHookError;
  ::raise(SIGTERM);
  return 0;
}

// Three outputs (DICT and its two dumps; the last of them new) put in place
// as one step. A rename that fails at any step takes back the ones before
// it, with or without the swap of names; SIGTERM at any step is held until
// every output is in place, and then never taken: the program that wrote
// them all ends with status 0. Either way no temporary stays behind.
TEST(CompileTool, CommitPutsEveryOutputInPlaceOrNone) {
  for (const bool swap : {true, false}) {
    for (const int error : {EBUSY, 0}) {
      for (size_t step = 0; step < 3; ++step) {
        SCOPED_TRACE(std::string(error != 0 ? "EBUSY" : "SIGTERM") + " at step " +
                     std::to_string(step) + (swap ? "" : ", no swap"));
        TempDir dir;
        writeFile(dir.path("dict.bin"), kOldDictionary);
        writeFile(dir.path("trie.dot"), "old trie");
        const std::vector<Output> outputs = {
            {dir.path("dict.bin"),
             [](std::ostream& out) { return static_cast<bool>(out << "new dictionary"); }},
            {dir.path("trie.dot"),
             [](std::ostream& out) { return static_cast<bool>(out << "new trie"); }},
            {dir.path("array.dot"),
             [](std::ostream& out) { return static_cast<bool>(out << "new array"); }},
        };
        gHookStep = step;
        gHookError = error;
        gHookNoSwap = !swap;
        if (error != 0) {
          setCommitStepHook(commitStepHook);
          const OutputResult fault = writeOutputs(outputs);
          setCommitStepHook(nullptr);
          const std::string failed = step == 0 ? "dict.bin" : step == 1 ? "trie.dot" : "array.dot";
          ASSERT_TRUE(fault);
          EXPECT_EQ(fault->kind, OutputFaultKind::kCannotPlace);
          EXPECT_EQ(
              dir.path(failed) + ": cannot replace it with the new file: " + std::strerror(EBUSY),
              fault->message);
          EXPECT_EQ("dict.bin 16\ntrie.dot 8\n", listing(dir));
          EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
          EXPECT_EQ("old trie", readFile(dir.path("trie.dot")));
          continue;
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          installOutputCleanup();
          setCommitStepHook(commitStepHook);
          writeOutputs(outputs);
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ("array.dot 9\ndict.bin 14\ntrie.dot 8\n", listing(dir));
        EXPECT_EQ("new trie", readFile(dir.path("trie.dot")));
      }
    }
  }
}

// What SIGKILL leaves during a commit, temporaries named for the process
// that made them, is removed by the next write of the same output once
// that process has ended; a temporary of a process that runs, or of
// another output, stays.
TEST(CompileTool, NextWriteRemovesTheTemporariesOfAKilledCompile) {
  TempDir dir;
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(gone, ::waitpid(gone, nullptr, 0));
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  writeFile(dir.path("dict.bin"), kOldDictionary);
  for (const std::string& name :
       {".dict.bin." + dead + ".0a1b2c", ".dict.bin." + dead + ".ffffff",
        ".dict.bin." + alive + ".0a1b2c", ".other.bin." + dead + ".0a1b2c",
        ".dict.bin." + dead + ".notours"})
    writeFile(dir.path(name), "left by a kill");
  EXPECT_FALSE(writeOutputs(
      {{dir.path("dict.bin"), [](std::ostream& out) { return static_cast<bool>(out << "new"); }}}));
  std::vector<std::string> kept = {".dict.bin." + dead + ".notours 14",
                                   ".dict.bin." + alive + ".0a1b2c 14",
                                   ".other.bin." + dead + ".0a1b2c 14", "dict.bin 3"};
  std::sort(kept.begin(), kept.end());
  std::string want;
  for (const std::string& line : kept) want += line + "\n";
  EXPECT_EQ(want, listing(dir));
}

// A trie level wider than the largest child offset: 16,777,215 distinct
// five-letter words over 28 letters put 16,777,215 letter records on level
// five, so the first of them would need a child offset of 16,777,215.
// About 1.2 GB of trie nodes; labelled slow.
TEST(CompileToolSlow, TooMuchNodesLeavesOldDictionary) {
  constexpr long kWords = 16'777'215;
  constexpr int kLetters = 28;
  static const char kAlphabet[kLetters + 1] = "ABCDEFGHIJKLMNOPQRSTUVWXYZab";
  TempDir dir;
  {
    std::string list(kWords * 8, ' ');
    char* p = list.data();
    for (long n = 0; n < kWords; ++n, p += 8) {
      long rest = n;
      for (int i = 4; i >= 0; --i, rest /= kLetters) p[i] = kAlphabet[rest % kLetters];
      p[5] = ' ';
      p[6] = '1';
      p[7] = '\n';
    }
    writeFile(dir.path("words.txt"), list);
  }
  writeFile(dir.path("dict.bin"), kOldDictionary);
  const std::string before = listing(dir);
  const RunResult r = run(dir, {"@words.txt", "@dict.bin"});
  EXPECT_EQ(exitStatusOf(nearword::ErrorKind::TooManyNodes), r.status);
  EXPECT_EQ(
      "words.txt: Too much nodes. (a child offset would exceed 16777214 records); dict.bin left as "
      "it was\n",
      r.err);
  EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
  EXPECT_EQ(before, listing(dir));
}

}  // namespace

TEST(CompileKnownWords, StoresTheWordsAListLacksWithFrequencyZero) {
  // A frequency list and two lists of plain words: /usr/share/dict/words'
  // form, and a Hunspell .dic (its count line and its flags after '/').
  TempDir dir;
  writeFile(dir.path("freq.txt"), "colour 50\nthe 900\n");
  writeFile(dir.path("words"), "color\nthe\n\ncolor\nhumor's\ncaf\xC3\xA9\n");
  writeFile(dir.path("en.dic"), "3\nleveled/SM\ncolour/M\n# a comment\n  spelled\n");
  for (const bool utf8 : {false, true}) {
    nearword::CompileOptions options;
    options.utf8 = utf8;
    options.known = {dir.path("words"), dir.path("en.dic")};
    const nearword::CompileSummary s =
        nearword::compile(dir.path("freq.txt"), dir.path("d.dict"), options);
    // color, humor's, leveled, spelled (and café in UTF-8); the and colour
    // keep the list's counts.
    EXPECT_EQ(s.knownAdded, utf8 ? 5 : 4);
    EXPECT_EQ(s.knownSkipped, utf8 ? 0 : 1);  // café's bytes in the first format
    EXPECT_EQ(s.wordsStored, utf8 ? 7 : 6);
    EXPECT_EQ(s.duplicates, 0);
    EXPECT_FALSE(s.sameFrequency);
    const nearword::Dictionary d = nearword::Dictionary::open(dir.path("d.dict"));
    EXPECT_EQ(d.frequency("color"), 0);
    EXPECT_EQ(d.frequency("leveled"), 0);
    EXPECT_EQ(d.frequency("colour"), 50);
    EXPECT_EQ(d.frequency("the"), 900);
    EXPECT_FALSE(d.frequency("3"));
  }
  nearword::CompileOptions missing;
  missing.known = {dir.path("none")};
  try {
    nearword::compile(dir.path("freq.txt"), dir.path("d.dict"), missing);
    ADD_FAILURE();
  } catch (const nearword::Error& e) {
    EXPECT_EQ(e.kind(), nearword::ErrorKind::FileNotFound);
  }
}

TEST(CompileKnownWords, SaysWhenEveryWordHasOneFrequency) {
  TempDir dir;
  writeFile(dir.path("flat.txt"), "may 1\nbe 1\nmaybe 1\n");
  EXPECT_EQ(nearword::compile(dir.path("flat.txt"), dir.path("d.dict")).sameFrequency, 1);
  writeFile(dir.path("one.txt"), "may 1\n");
  EXPECT_FALSE(nearword::compile(dir.path("one.txt"), dir.path("d.dict")).sameFrequency);
  const std::vector<std::string> args = {dir.path("flat.txt"), dir.path("d.dict")};
  std::ostringstream out, err;
  EXPECT_EQ(runCompile(args, out, err), 0);
  EXPECT_NE(err.str().find("Note: every word has frequency 1, so suggestions rank by the typing "
                           "alone and correction joins no two words without a context model\n"),
            std::string::npos)
      << err.str();
}

TEST(CompileListForms, ReadsListsAsPeopleHaveThem) {
  // Each list, its options, and the words and counts it gives, or the
  // refusal that names its line.
  struct Case {
    const char* comment;
    std::string list;
    bool countFirst;
    char separator;
    std::optional<int64_t> defaultCount;
    std::vector<std::pair<std::string, int32_t>> words;
    const char* readAs;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"words and counts, as ever",
       "apple 12\nbanana\n3\n",
       false,
       0,
       {},
       {{"apple", 12}, {"banana", 3}},
       "",
       nullptr},
      {"words alone, told by the file",
       "\xEF\xBB\xBF"
       "apple\r\nbanana\n\ncherry\n",
       false,
       0,
       {},
       {{"apple", 1}, {"banana", 1}, {"cherry", 1}},
       "words without counts",
       nullptr},
      {"words alone with a count given",
       "apple\nbanana\n",
       false,
       0,
       5,
       {{"apple", 5}, {"banana", 5}},
       "lines of fields",
       nullptr},
      {"counts first, told by the file (uniq -c)",
       "     12 apple\n      3 banana\n",
       false,
       0,
       {},
       {{"apple", 12}, {"banana", 3}},
       "counts before words",
       nullptr},
      {"counts first, asked for",
       "12 apple\nbanana\n",
       true,
       0,
       {},
       {{"apple", 12}, {"banana", 1}},
       "lines of fields",
       nullptr},
      {"CSV",
       "apple,12\n banana , 3 \ncherry\n",
       false,
       ',',
       7,
       {{"apple", 12}, {"banana", 3}, {"cherry", 7}},
       "lines of fields",
       nullptr},
      {"TSV, counts first",
       "12\tapple\n3\tbanana\n",
       true,
       '\t',
       {},
       {{"apple", 12}, {"banana", 3}},
       "lines of fields",
       nullptr},
      {"CSV, a word with a blank",
       "apple,12\nnew york,3\n",
       false,
       ',',
       {},
       {},
       "",
       "words.txt:2: the word \"new york\" holds a blank"},
      {"CSV, three fields",
       "apple,12,x\n",
       false,
       ',',
       {},
       {},
       "",
       "words.txt:1: has 3 fields, where a word and its count are two"},
      {"CSV, a count that is none",
       "apple,twelve\n",
       false,
       ',',
       {},
       {},
       "",
       "words.txt:1: the count of \"apple\" is not a number: \"twelve\""},
      {"CSV, no word", ",12\n", false, ',', {}, {}, "", "words.txt:1: has no word"},
      {"counts first, a count too large",
       "3000000000 apple\n",
       true,
       0,
       {},
       {},
       "",
       "words.txt:1: frequency of \"apple\" is outside the 32-bit range: \"3000000000\" (--clamp "
       "stores it as 2147483647)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    TempDir dir;
    writeFile(dir.path("words.txt"), c.list);
    nearword::CompileOptions options;
    options.countFirst = c.countFirst;
    options.separator = c.separator;
    options.defaultCount = c.defaultCount;
    try {
      const nearword::CompileSummary s =
          nearword::compile(dir.path("words.txt"), dir.path("d.dict"), options);
      EXPECT_EQ(c.refusal, nullptr);
      EXPECT_EQ(s.readAs, c.readAs);
      const nearword::Dictionary d = nearword::Dictionary::open(dir.path("d.dict"));
      EXPECT_EQ(d.size(), c.words.size());
      for (const auto& [word, freq] : c.words) EXPECT_EQ(d.frequency(word), freq) << word;
    } catch (const nearword::Error& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_EQ(e.kind(), nearword::ErrorKind::BadWordList);
      EXPECT_EQ(std::string(e.what()),
                dir.path("words.txt") + std::string(c.refusal).substr(9) + "; nothing written");
    }
  }
}
