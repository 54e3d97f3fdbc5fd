// Arbitrary bytes as the query program's standard input, against a small
// fixed dictionary whose words need every kind of JSON escape. runQueries
// must end with status 0, write one answer line per line piece that parses as
// a query and nothing else, every answer line must be valid JSON of the
// answer's shape, and its matches must be a brute-force scan's.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "query.h"

namespace {

const WordList& fixedWords() {
  static const WordList words = {
      {"a", 1},
      {"ab", 2},
      {"abc", 3},
      {"ba", 4},
      {"at", 9},
      {"act", 5},
      {"cat", 120},
      {"cart", 7},
      {"cast", 7},
      {"approx", 12},
      {"1", 13},
      {"-2", 14},
      {"\"q", 6},
      {"back\\slash", 8},
      {"x\x01y", 2},
      {"del\x7f", 3},
      {"tab\tx", 15},
      {"sp ace", 16},
      {"nl\nx", 17},
      {"big", 20000000},
      {"edge", 16777214},
      {"escape", 16777215},
      {"max", 2147483647},
      {"zero", 0},
      {"abcdefghijabcdefghijabcdefghijabcdefghij", 11},
  };
  return words;
}

const std::vector<Node>& fixedNodes() {
  static const std::vector<Node> nodes = [] {
    std::vector<Node> n = compileWords(fixedWords());
    require(!validateDictionary(n), "the fixed dictionary is unsound");
    return n;
  }();
  return nodes;
}

// The pieces in which fgets with a 1024-byte buffer hands the input over:
// up to and including a newline, or 1023 bytes, whichever comes first.
std::vector<std::string> linePieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i < size; ++i) {
    piece.push_back(static_cast<char>(data[i]));
    if (data[i] == '\n' || piece.size() == 1023) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  require(in != nullptr, "fmemopen failed");
  char* output = nullptr;
  size_t outputSize = 0;
  std::FILE* out = open_memstream(&output, &outputSize);
  require(out != nullptr, "open_memstream failed");
  const int status = runQueriesOver(fixedNodes(), in, out);
  std::fclose(in);
  std::fclose(out);
  const std::string text(output, outputSize);
  std::free(output);
  require(status == 0, "runQueries returned " + std::to_string(status));

  size_t at = 0;
  for (const std::string& piece : linePieces(data, size)) {
    // The protocol is defined by this scan; the piece ends at its first zero
    // byte for sscanf, as in the program.
    int distance = 0;
    char word[1024];
    if (std::sscanf(piece.c_str(), "approx %d %1023s", &distance, word) != 2) continue;
    const size_t newline = text.find('\n', at);
    require(newline != std::string::npos, "no answer line for the query '" + piece + "'");
    const std::string line = text.substr(at, newline - at);
    at = newline + 1;
    std::vector<AnswerItem> items;
    const std::string fault = parseAnswer(line, items);
    require(fault.empty(), "answer line is not valid JSON (" + fault + "): " + line);
    require(answerLines(items) == scanMatches(fixedWords(), word, distance),
            "answer differs from brute force for the query '" + piece + "': " + line);
  }
  require(at == text.size(), "output beyond the answers: " + text.substr(at));
  return 0;
}
