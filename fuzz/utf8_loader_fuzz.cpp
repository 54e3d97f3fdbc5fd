// Arbitrary bytes as a dictionary of the UTF-8 format, either version. The loader must
// refuse every file it cannot vouch for with one line and status 3; on what
// it accepts, lookups must stay inside the records (ASan watches) and answer
// only valid UTF-8 words within the budget, each once.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nearword/nearword.h>

#include "fuzz_support.h"
#include "open_dictionary.h"
#include "utf8_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = writeScratch(data, size);
  AnyDictionary d;
  LoadError refusal;
  const bool opened = openDictionary(path, false, d, refusal);
  const std::string error = opened ? "" : loadMessage(path, refusal);
  // Mapped, or borrowed from memory, the same bytes get the same verdict and
  // message.
  std::vector<Utf8Node> aligned((size + sizeof(Utf8Node) - 1) / sizeof(Utf8Node));
  if (size > 0) std::memcpy(aligned.data(), data, size);
  for (const bool map : {true, false}) {
    AnyDictionary other;
    LoadError otherRefusal;
    const bool ok = map ? openDictionary(path, true, other, otherRefusal)
                        : borrowDictionary(reinterpret_cast<const char*>(aligned.data()), size,
                                           other, otherRefusal);
    require(ok == opened && (ok || loadMessage(path, otherRefusal) == error),
            std::string(map ? "mapping" : "borrowing") + " disagrees with reading: " + error +
                " / " + loadMessage(path, otherRefusal));
  }
  if (!opened) {
    requireRefusal(path, error, refusal.fault == LoadFault::kNotFound ? 255 : 3);
    return 0;
  }
  const nearword::Dictionary dict = nearword::Dictionary::open(path);
  require(dict.records() == d.visit([](const auto& held) { return held.count(); }),
          "the library sees another record count");
  for (const char* q : {"", "a", "\xC3\xA9", "ab\xFF", "\xE4\xB8\xAD\xE6\x96\x87"}) {
    for (int budget : {-1, 0, 1, 2, 3}) {
      std::set<std::string> seen;
      for (const nearword::Match& m : dict.lookup(q, budget)) {
        require(isValidUtf8(m.word), "a match that is not valid UTF-8");
        require(m.distance >= 0 && m.distance <= (budget < 0 ? 0 : budget),
                "a match beyond the budget");
        require(seen.insert(std::string(m.word)).second, "a word answered twice");
      }
    }
  }
  return 0;
}
