// Arbitrary bytes as a compiled dictionary file. The loader must accept
// exactly the files whose size matches their record count and whose records
// validateDictionary finds sound, refuse every other one with one line and
// status 3, and on what it accepts both searches must stay inside the node
// array (ASan watches) and agree with a brute-force scan of its words.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "open_dictionary.h"
#include "search.h"

namespace {

void checkSearches(const std::vector<Node>& nodes, const uint8_t* data, size_t size) {
  const WordList words = wordsOf(nodes);
  std::vector<std::string> queries{"", "a", "ab", "ba"};
  if (!words.empty()) {
    for (size_t k : {size_t{0}, words.size() / 2, words.size() - 1}) {
      const std::string& w = words[k].first;
      queries.push_back(w);
      if (!w.empty()) queries.push_back(w.substr(1));
      queries.push_back(w + 'e');
    }
  }
  // A short query from the file's last bytes: letters the dictionary may hold.
  std::string tail;
  for (size_t i = size; i > 0 && size - i < 6; --i) {
    if (data[i - 1] == 0) break;
    tail.push_back(static_cast<char>(data[i - 1]));
  }
  queries.push_back(tail);

  for (const std::string& q : queries) {
    const std::vector<ScoredWord> scored = scoreWords(words, q, 16);
    // Budgets on both sides of the bit-parallel search's limit of 15, and of
    // 8, from which a budget that reaches the query's length takes the row
    // table.
    for (int budget : {-1, 0, 1, 2, 3, 6, 7, 8, 15, 16}) {
      const auto expected = matchesWithin(scored, budget);
      const auto found = searchLines(levenstein, nodes, q, budget);
      require(found == expected, "levenstein differs from brute force for '" + q + "' at budget " +
                                     std::to_string(budget));
      // The reference walk's work grows exponentially with the budget.
      if (budget <= 2 && q.size() <= 12 && nodes.size() <= 512) {
        require(searchLines(levensteinReference, nodes, q, budget) == expected,
                "levensteinReference differs from brute force for '" + q + "' at budget " +
                    std::to_string(budget));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The validator alone, on the body taken as records whatever the count says.
  std::vector<Node> body(size >= 4 ? (size - 4) / 4 : 0);
  if (!body.empty()) std::memcpy(body.data(), data + 4, body.size() * sizeof(Node));
  const bool bodySound = !validateDictionary(body);

  int32_t count = 0;
  if (size >= 4) std::memcpy(&count, data, sizeof(count));
  const bool shouldLoad = size >= 4 && count >= 1 &&
                          static_cast<long long>(size) == 4 + 4 * static_cast<long long>(count) &&
                          bodySound;

  const char* path = writeScratch(data, size);
  std::vector<Node> nodes{Node{1, 2, 0}};  // loading replaces whatever the array held
  std::string error;
  int status = 0;
  const bool loaded = tryLoadDictionary(path, nodes, error, status);
  require(loaded == shouldLoad, loaded ? "loader accepted a file it should refuse"
                                       : "loader refused a sound file: " + error);
  // Read, mapped or borrowed from memory, the first format's loader gives
  // the same verdict and message.
  std::vector<Node> aligned((size + sizeof(Node) - 1) / sizeof(Node));
  if (size > 0) std::memcpy(aligned.data(), data, size);
  for (const int way : {0, 1, 2}) {
    HeldDictionary held;
    LoadError refusal;
    const bool ok = way < 2 ? openFirstFormat(path, way == 1, held, refusal)
                            : HeldDictionary::borrow(reinterpret_cast<const char*>(aligned.data()),
                                                     size, held, refusal);
    const char* what = way == 0 ? "reading" : way == 1 ? "mapping" : "borrowing";
    require(ok == loaded && (ok || loadMessage(path, refusal) == error),
            std::string(what) + " disagrees with the loader: " + loadMessage(path, refusal));
    require(
        !loaded || (held.count() == nodes.size() &&
                    std::memcmp(held.records(), nodes.data(), nodes.size() * sizeof(Node)) == 0),
        "held records differ from the loaded ones");
  }
  if (!loaded) {
    requireRefusal(path, error, status);
    return 0;
  }
  require(nodes.size() == body.size() &&
              std::memcmp(nodes.data(), body.data(), body.size() * sizeof(Node)) == 0,
          "loaded records differ from the file's");
  checkSearches(nodes, data, size);
  return 0;
}
