// Arbitrary bytes as a context file, and as text to learn one from. The
// reader must refuse every file it cannot vouch for with a one-line
// message; what it accepts must answer every pair of its words and of none
// with a finite log probability no greater than 0, and write back to the
// same bytes. Text of any bytes must learn a model that reads back byte for
// byte, the same each time.
#include <nearword/nearword.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "context_model.h"
#include "fuzz_support.h"

namespace {

void checkTables(const ContextTables& tables) {
  const PairModel model(tables);
  const size_t v = model.tables().words();
  std::optional<uint32_t> ids[] = {std::nullopt, 0, 1, static_cast<uint32_t>(v - 1),
                                   static_cast<uint32_t>(v / 2)};
  for (const auto& first : ids)
    for (const auto& second : ids) {
      const double lower = model.lowerOrder(second, std::log(1e-6));
      const double p = model.logProbability(first, second, lower);
      require(std::isfinite(p) && p <= 1e-9, "a log probability that is not one");
    }
  const std::string bytes = contextFileBytes(tables);
  ContextTables back;
  std::string error;
  require(readContextFile(bytes, back, error), "a model's own bytes refused: " + error);
  require(contextFileBytes(back) == bytes, "a model's bytes do not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ContextTables tables;
  std::string error;
  if (readContextFile(bytes, tables, error))
    checkTables(tables);
  else
    require(!error.empty() && error.find('\n') == std::string::npos,
            "a refusal without a one-line message");
  const std::string text(bytes);
  const std::string learned = nearword::ContextModel::fromTexts({text}).bytes();
  require(nearword::ContextModel::fromTexts({text}).bytes() == learned,
          "learning twice gave other bytes");
  ContextTables back;
  require(readContextFile(learned, back, error), "a learned model refused: " + error);
  checkTables(back);
  return 0;
}
