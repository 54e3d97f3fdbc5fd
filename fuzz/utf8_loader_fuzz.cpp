// Arbitrary bytes as a dictionary of the UTF-8 format. The loader must
// refuse every file it cannot vouch for with one line and status 3; on what
// it accepts, lookups must stay inside the records (ASan watches) and answer
// only valid UTF-8 words within the budget, each once.
#include <set>
#include <string>

#include <nearword/nearword.h>

#include "fuzz_support.h"
#include "utf8_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = writeScratch(data, size);
  HeldUtf8Dictionary d;
  std::string error;
  int status = 0;
  const bool opened = HeldUtf8Dictionary::open(path, d, error, status);
  // Mapped, the same file gets the same verdict and message.
  HeldUtf8Dictionary mapped;
  std::string mappedError;
  int mappedStatus = 0;
  require(HeldUtf8Dictionary::open(path, mapped, mappedError, mappedStatus, true) == opened &&
              mappedError == error && mappedStatus == status,
          "reading and mapping disagree: " + error + " / " + mappedError);
  if (!opened) {
    requireRefusal(path, error, status);
    return 0;
  }
  const nearword::Dictionary dict = nearword::Dictionary::open(path);
  require(dict.records() == d.count(), "the library sees another record count");
  for (const char* q : {"", "a", "\xC3\xA9", "ab\xFF", "\xE4\xB8\xAD\xE6\x96\x87"}) {
    for (int budget : {-1, 0, 1, 2, 3}) {
      std::set<std::string> seen;
      for (const nearword::Match& m : dict.lookup(q, budget)) {
        require(isValidUtf8(m.word), "a match that is not valid UTF-8");
        require(m.distance >= 0 && m.distance <= (budget < 0 ? 0 : budget), "a match beyond the budget");
        require(seen.insert(std::string(m.word)).second, "a word answered twice");
      }
    }
  }
  return 0;
}
