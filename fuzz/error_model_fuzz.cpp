// Arbitrary bytes as an error model file, and as a list of misspellings. The
// model reader must refuse every file it cannot vouch for with a message;
// what it accepts must align words inside its tables (ASan watches), agree
// with the stopped alignment and the bound, and write back to bytes that
// read as the same model. A list that parses must learn a model that reads
// back byte for byte.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_model.h"
#include "fuzz_support.h"

namespace {

void checkModel(const ErrorCosts& costs) {
  AlignmentScratch scratch;
  const std::u32string words[] = {U"",      U"a",  U"ab", U"ba", U"abc", U"\u00e9t\u00e9",
                                  U"xyzzy", U"aab"};
  for (const std::u32string& x : words)
    for (const std::u32string& y : words) {
      const double full = weightedDistance(costs, x, y, scratch);
      require(full >= 0, "a negative cost");
      const double stopped = weightedDistance(costs, x, y, scratch, full / 2);
      require(full == 0 || (stopped > full / 2 && stopped <= full + 1e-4),
              "a stopped alignment beyond its cost");
      require(leastCost(costs, plainDistance(x, y),
                        static_cast<int>(x.size()) - static_cast<int>(y.size())) <= full + 1e-4,
              "a bound above the cost");
    }
  const std::string bytes = modelFileBytes(costs);
  ErrorCosts back;
  std::string error;
  require(readModelFile(bytes, back, error), "a model's own bytes refused: " + error);
  require(modelFileBytes(back) == bytes, "a model's bytes do not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ErrorCosts costs;
  std::string error;
  if (readModelFile(bytes, costs, error))
    checkModel(costs);
  else
    require(!error.empty() && error.find('\n') == std::string::npos,
            "a refusal without a one-line message");
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  if (parsePairList(bytes, pairs, error)) {
    const ErrorCosts learned = learnCosts(pairs);
    checkModel(learned);
    require(modelFileBytes(learnCosts(pairs)) == modelFileBytes(learned),
            "learning twice gave other bytes");
  } else {
    require(!error.empty(), "a refused list without a message");
  }
  return 0;
}
