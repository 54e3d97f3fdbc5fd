// The compile tool, driven in-process through runCompile: golden runs of its
// summary, exit status and output files, the token rules held against
// parseDictionary, malformed lists, and the guarantee that a failed compile
// leaves the old dictionary as it was.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "compile.h"
#include "support.h"

using namespace std::string_literals;

namespace {

struct RunResult {
  int status;
  std::string out;  // runCompile's `out` followed by what reached stdout
  std::string err;
};

// Runs the tool on `args`, where a leading "@" stands for the folder `dir`;
// in the output, that folder is taken out of every path again.
RunResult run(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string prefix = dir.path("");
  std::vector<std::string> real;
  for (const std::string& a : args) real.push_back(a.rfind('@', 0) == 0 ? prefix + a.substr(1) : a);
  std::ostringstream out, err;
  testing::internal::CaptureStdout();
  const int status = runCompile(real, out, err);
  const std::string stdoutText = testing::internal::GetCapturedStdout();
  auto strip = [&](std::string s) {
    for (size_t at; (at = s.find(prefix)) != std::string::npos;) s.erase(at, prefix.size());
    return s;
  };
  return {status, strip(out.str() + stdoutText), strip(err.str())};
}

// "name size" for every entry of the folder, sorted; a folder as "name/".
std::string listing(const TempDir& dir) {
  std::vector<std::string> lines;
  for (const auto& e : std::filesystem::directory_iterator(dir.path(""))) {
    const std::string name = e.path().filename().string();
    lines.push_back(e.is_directory() ? name + "/" : name + " " + std::to_string(e.file_size()));
  }
  std::sort(lines.begin(), lines.end());
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The compiled dictionary of the word "a" with frequency 5.
const std::string kOldDictionary = dictionaryBytes(
    {{0x01, 0x00, 0x00, 0xBF}, {0x01, 0x00, 0x00, 0xE1}, {0x05, 0x00, 0x00, 0x80}});

// A list with every kind of word the format cannot hold, in the style of
// real multilingual frequency lists: UTF-8 words (2- and 3-byte), a word
// with a zero byte, a negative frequency, a word of 1100 bytes, and a
// duplicate. It starts with a UTF-8 byte-order mark.
const std::string kMixedList = "\xEF\xBB\xBF" "the 5000\n"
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
                               std::string(1100, 'x') + " 2\n"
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
    {"bad_frequency", {{"words.txt", "apple 3\npear 4\nplum x\nfig 2\n"}}, {"@words.txt", "@dict.bin"}, {}},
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
    {"dump_array", {{"dict.bin", kOldDictionary}}, {"--dump-array", "@dict.bin", "@array.dot"}, {"array.dot"}},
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
  std::string s = "exit " + std::to_string(r.status) + "\n--- stdout\n" + r.out +
                  "--- stderr\n" + r.err + "--- folder\n" + listing(dir);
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
    {"inline frequency, escape at 16777215, escape above", "to 16777214 tea 16777215 ten 20000000\n"},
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
    {"not a number", "apple x pear 3\n", "words.txt:1: frequency of \"apple\" is not a number: \"x\""},
    {"no frequency after the last word", "a 1\nb\n",
     "words.txt:2: \"b\" has no frequency (the list ends after it)"},
    {"one above INT32_MAX", "a 1\nb 2147483648\n",
     "words.txt:2: frequency of \"b\" is outside the 32-bit range: \"2147483648\" (--clamp stores "
     "it as 2147483647)"},
    {"below INT32_MIN", "a -2147483649\n",
     "words.txt:1: frequency of \"a\" is outside the 32-bit range: \"-2147483649\""},
    {"a lone sign, lines counted across blank lines", "a 1\n\n\nb +\n",
     "words.txt:4: frequency of \"b\" is not a number: \"+\""},
    {"the frequency on the line after its word", "a 1\nb\n-x\n",
     "words.txt:3: frequency of \"b\" is not a number: \"-x\""},
    {"a very long number", "a 99999999999999999999999999\n",
     "words.txt:1: frequency of \"a\" is outside the 32-bit range: \"99999999999999999999999999\" "
     "(--clamp stores it as 2147483647)"},
    {"a word that is cut after 40 bytes in the message", std::string(50, 'q') + " ?\n",
     "words.txt:1: frequency of \"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\"... (50 bytes) is not a "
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
      {"strict refusal", "a 1 caf\xC3\xA9 2\n", {"--strict", "@words.txt", "@dict.bin"}, kExitBadWordList},
      {"dump in a missing folder", "a 1\n", {"--dot-trie", "@no/t.dot", "@words.txt", "@dict.bin"},
       kExitOutputFailed},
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

  EXPECT_EQ(kExitOutputFailed, r.status);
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
  EXPECT_EQ(kExitTooManyNodes, r.status);
  EXPECT_EQ(
      "words.txt: Too much nodes. (a child offset would exceed 16777214 records); dict.bin left as "
      "it was\n",
      r.err);
  EXPECT_EQ(kOldDictionary, readFile(dir.path("dict.bin")));
  EXPECT_EQ(before, listing(dir));
}

}  // namespace
