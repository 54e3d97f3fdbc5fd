// The query loop, driven in-process over FILE streams, and the answer line.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "answer_line.h"
#include "matches.h"
#include "query.h"
#include "support.h"

namespace {

// What runQueries writes for `input`, and its status.
std::string answer(const std::vector<Node>& nodes, const std::string& input,
                   int* status = nullptr) {
  // The temporary files carry the input and the output, so the loop runs on real FILE streams
  // without a child process. Both are closed below, after the output has been read back.
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  // The ASSERT macros return without a value, so a function that returns a string cannot use them;
  // a missing temporary file ends the test program instead.
  if (in == nullptr || out == nullptr) std::abort();
  std::fwrite(input.data(), 1, input.size(), in);
  // Without the rewind, the loop would start reading at the end of what was just written and see
  // no input.
  std::rewind(in);
  const int rc = runQueriesOver(nodes, in, out);
  if (status != nullptr) *status = rc;
  std::string text;
  // A stream last used for writing must be repositioned before it is read; this also writes out
  // what is still buffered.
  std::rewind(out);
  char chunk[4096];
  // Appends by count, not up to a terminator, so a zero byte in the output would be kept; a read
  // of 0 bytes ends the loop.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  std::fclose(in);
  std::fclose(out);
  return text;
}

// Every line of `text` is one valid JSON answer; returns the decoded words of
// all lines in order.
std::vector<std::string> checkAnswerLines(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // The break matters: npos + 1 wraps to 0, so going on would start again at the first line and
    // never end.
    if (end == std::string::npos) {
      ADD_FAILURE() << "answer without newline: " << text.substr(start);
      break;
    }
    const std::string line = text.substr(start, end - start);
    std::vector<AnswerItem> items;
    const std::string fault = parseAnswer(line, items);
    // A failed EXPECT does not stop the function, so a bad line is reported and the lines after it
    // are still checked.
    EXPECT_EQ(fault, "") << "not an answer line: " << line;
    for (const AnswerItem& item : items) words.push_back(item.word);
    // Steps over the newline. For "[]\n", end is 2 and start becomes 3, the size of the text,
    // which ends the loop.
    start = end + 1;
  }
  return words;
}

const std::vector<Node>& catDictionary() {
  // Compiled once, at the first call, and shared by reference afterwards. From "cat" the three
  // words lie at distances 0, 1 (one letter inserted) and 3 (every letter replaced), so the
  // distance in a query decides which of them are found.
  static const std::vector<Node> kNodes = compileWords({{"cat", 120}, {"cart", 7}, {"dog", 9}});
  return kNodes;
}

const std::string kCat1 =
    "[{\"word\":\"cat\",\"freq\":120,\"distance\":0},{\"word\":\"cart\",\"freq\":7,\"distance\":1}]"
    "\n";
const std::string kCat0 = "[{\"word\":\"cat\",\"freq\":120,\"distance\":0}]\n";
const std::string kDog0 = "[{\"word\":\"dog\",\"freq\":9,\"distance\":0}]\n";
// "dog" comes after "cart" although its frequency is greater, 9 against 7: distance ranks before
// frequency.
const std::string kAll =
    "[{\"word\":\"cat\",\"freq\":120,\"distance\":0},{\"word\":\"cart\",\"freq\":7,\"distance\":1},"
    "{\"word\":\"dog\",\"freq\":9,\"distance\":3}]\n";

// "approx 0 dog" padded with blanks to one full 1023-byte read.
const std::string kFullPiece = "approx 0 dog" + std::string(1023 - 12, ' ');

// A line that is no query must leave no output at all, while a query without matches must still
// give "[]". The long inputs turn on the 1023-byte piece: 12 bytes of query, 1010 blanks and the
// newline make exactly 1023. In the last case 9 bytes of prefix leave room for 1014 letters, and
// the other 86 form a second piece that is no query, hence a single "[]".
TEST(QueryLoop, AnswersEachQueryLineAndPassesOverTheRest) {
  const struct {
    const char* what;
    std::string input;
    std::string output;
  } cases[] = {
      {"a query", "approx 1 cat\n", kCat1},
      {"no blank after the keyword", "approx1 cat\n", kCat1},
      {"no blank after the distance", "approx 1cat\n", kCat1},
      {"a blank before the keyword", " approx 1 cat\n", ""},
      {"capital A", "Approx 1 cat\n", ""},
      {"a letter after the keyword", "approxx 1 cat\n", ""},
      {"no word", "approx 1\n", ""},
      {"no number", "approx x cat\n", ""},
      {"the rest of the line is ignored", "approx 1 cat dog\n", kCat1},
      {"CRLF", "approx 1 cat\r\n", kCat1},
      {"tabs and runs of blanks", "approx\t1\t\tcat  \n", kCat1},
      {"a plus sign", "approx +1 cat\n", kCat1},
      {"a negative distance finds the word itself at distance 0", "approx -1 cat\n", kCat0},
      {"the largest distance", "approx 2147483647 cat\n", kAll},
      {"the smallest distance", "approx -2147483648 cat\n", kCat0},
      {"a last line without newline", "approx 1 cat", kCat1},
      {"an empty line", "\n", ""},
      {"a line of blanks", "   \t \n", ""},
      {"no input", "", ""},
      {"the same query twice", "approx 1 cat\napprox 1 cat\n", kCat1 + kCat1},
      {"no match", "approx 1 zebra\n", "[]\n"},
      {"one match: no comma", "approx 0 cat\n", kCat0},
      {"queries among other lines", "hello\napprox 0 dog\n\n  \napprox 1 zebra\n", kDog0 + "[]\n"},
      {"a line of 1023 bytes with its newline is one piece",
       "approx 0 dog" + std::string(1010, ' ') + "\n", kDog0},
      {"a longer line: the continuation piece is a line of its own", kFullPiece + "approx 0 cat\n",
       kDog0 + kCat0},
      {"a continuation piece that is no query is passed over", kFullPiece + "tail\n", kDog0},
      {"a continuation that is only the newline", kFullPiece + "\n", kDog0},
      {"a first piece that is no query", std::string(1023, 'x') + "approx 0 cat\n", kCat0},
      {"a word cut by the end of the piece", "approx 0 " + std::string(1100, 'c') + "\n", "[]\n"},
  };
  for (const auto& c : cases) {
    // Names the case in every failure below, since all cases share the same lines of code.
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string out = answer(catDictionary(), c.input, &status);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(status, 0);
    // Parses the output too, so that an expected string mistyped in the table cannot pass as valid
    // JSON.
    checkAnswerLines(out);
  }
}

TEST(QueryLoop, EscapesWordsSoThatEveryAnswerIsJson) {
  // The literals are split after the hex escapes because such an escape takes in every hex digit
  // that follows: "\x01b" would be the one byte 0x1b, not 0x01 and "b".
  const WordList words = {{"a\"b", 1},
                          {"a\\b", 2},
                          {"a\x01"
                           "b",
                           3},
                          {"a\tb", 4},
                          {"a\nb", 5},
                          {"a\x1f"
                           "b",
                           6},
                          {"a\x7f"
                           "b",
                           7},
                          {"a/b", 8}};
  const std::vector<Node> nodes = compileWords(words);
  // Each word is "ab" with one byte inserted, so "ab" at distance 1 finds all eight, ranked by
  // frequency from 8 down to 1. The other two queries hold the raw quote and backslash, which only
  // the answer escapes.
  const std::string out = answer(nodes, "approx 1 ab\napprox 0 a\"b\napprox 0 a\\b\n");
  EXPECT_EQ(out,
            "[{\"word\":\"a/b\",\"freq\":8,\"distance\":1},"
            "{\"word\":\"a\\u007fb\",\"freq\":7,\"distance\":1},"
            "{\"word\":\"a\\u001fb\",\"freq\":6,\"distance\":1},"
            "{\"word\":\"a\\u000ab\",\"freq\":5,\"distance\":1},"
            "{\"word\":\"a\\u0009b\",\"freq\":4,\"distance\":1},"
            "{\"word\":\"a\\u0001b\",\"freq\":3,\"distance\":1},"
            "{\"word\":\"a\\\\b\",\"freq\":2,\"distance\":1},"
            "{\"word\":\"a\\\"b\",\"freq\":1,\"distance\":1}]\n"
            "[{\"word\":\"a\\\"b\",\"freq\":1,\"distance\":0}]\n"
            "[{\"word\":\"a\\\\b\",\"freq\":2,\"distance\":0}]\n");
  // Decoding must give back the original bytes: eight words from the first line, then one from
  // each of the other two.
  EXPECT_EQ(checkAnswerLines(out), (std::vector<std::string>{"a/b",
                                                             "a\x7f"
                                                             "b",
                                                             "a\x1f"
                                                             "b",
                                                             "a\nb", "a\tb",
                                                             "a\x01"
                                                             "b",
                                                             "a\\b", "a\"b", "a\"b", "a\\b"}));
}

// An answer's storage holding (word, freq, distance) in this order.
nearword::MatchStore storeOf(
    const std::vector<std::tuple<std::string, int64_t, int32_t>>& matches) {
  // Declared before the sink built over it, so it is destroyed after the sink.
  nearword::MatchStore store;
  MatchSink sink(store);
  for (const auto& [word, freq, distance] : matches)
    sink.add(word.data(), word.size(), freq, distance);
  return store;
}

TEST(AnswerLine, EveryWordOfSevenBitBytesComesBackFromTheJson) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::tuple<std::string, int64_t, int32_t>> matches;
    std::vector<std::string> words;
    // Rounds of 0 to 4 words, each of 0 to 11 bytes from 1 to 127, so empty answers, empty words
    // and control bytes all occur.
    for (int i = static_cast<int>(rng() % 5); i > 0; --i) {
      std::string w;
      for (int n = static_cast<int>(rng() % 12); n > 0; --n)
        w.push_back(static_cast<char>(1 + rng() % 127));
      words.push_back(w);
      matches.emplace_back(w, static_cast<int32_t>(rng()), static_cast<int32_t>(rng() % 4));
    }
    std::string line;
    nearword::detail::appendAnswerLine(storeOf(matches), line);
    // Only the words and their order are compared here; the numbers are checked in the next test.
    EXPECT_EQ(checkAnswerLines(line), words) << line;
  }
}

TEST(AnswerLine, WritesSignedNumbersAndAppendsToTheLine) {
  std::string line = "before:";
  // "cat" at distance 2 stays ahead of "dog" at distance 1: the line keeps the order of the store
  // and ranks nothing.
  nearword::detail::appendAnswerLine(storeOf({{"cat", -5, 2}, {"dog", 2147483647, 1}}), line);
  EXPECT_EQ(line,
            "before:[{\"word\":\"cat\",\"freq\":-5,\"distance\":2},"
            "{\"word\":\"dog\",\"freq\":2147483647,\"distance\":1}]\n");

  // Counts of 64 bits; a distance is at most a word's 1023 letters.
  line.clear();
  // The digits of INT64_MIN exceed INT64_MAX by one, so code that negated the value before
  // printing it would overflow.
  nearword::detail::appendAnswerLine(
      storeOf({{"a", INT64_MIN, 1023}, {"b", INT64_MAX, 0}, {"c", 0, 7}}), line);
  EXPECT_EQ(line,
            "[{\"word\":\"a\",\"freq\":-9223372036854775808,\"distance\":1023},"
            "{\"word\":\"b\",\"freq\":9223372036854775807,\"distance\":0},"
            "{\"word\":\"c\",\"freq\":0,\"distance\":7}]\n");

  line.clear();
  nearword::detail::appendAnswerLine(nearword::MatchStore(), line);
  EXPECT_EQ(line, "[]\n");
}

TEST(QueryLoop, ReportsAnAnswerThatCannotBeWritten) {
  std::FILE* in = std::tmpfile();
  // The device opens normally, but every write to it fails for want of space. Where it does not
  // exist, the test is skipped.
  std::FILE* out = std::fopen("/dev/full", "w");
  ASSERT_NE(in, nullptr);
  if (out == nullptr) GTEST_SKIP() << "no /dev/full";
  std::fputs("approx 1 cat\n", in);
  std::rewind(in);
  // Capturing must start before the loop runs, as the message goes to stderr during the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(runQueriesOver(catDictionary(), in, out), kExitWriteFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot write answers: No space left on device\n");
  std::fclose(in);
  std::fclose(out);
}

}  // namespace
