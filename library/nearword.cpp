// The library's dictionary: a checked, mapped node array and its lookups,
// answered by the bounded search into compact matches.
#include <nearword/nearword.h>

#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "matches_access.h"
#include "search.h"

namespace nearword {

struct Dictionary::Impl {
  MappedDictionary records;
  size_t words = 0;
};

namespace {

size_t countStoredWords(const Node* nodes, size_t count) {
  size_t words = 0;
  for (size_t i = 1; i < count; ++i) {
    const uint32_t r = recordWord(&nodes[i]);
    if (letterOf(r) != 0) continue;
    ++words;
    if (valueOf(r) == kFrequencyEscape) ++i;  // the escape word is no record
  }
  return words;
}

}  // namespace

Dictionary::Dictionary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;
Dictionary::~Dictionary() = default;

Dictionary Dictionary::open(const std::string& path) {
  auto impl = std::make_unique<Impl>();
  std::string error;
  int status = 0;
  if (!MappedDictionary::open(path.c_str(), impl->records, error, status))
    throw Error(status == kExitFileNotFound ? ErrorKind::FileNotFound : ErrorKind::InvalidDictionary,
                error);
  impl->words = countStoredWords(impl->records.records(), impl->records.count());
  return Dictionary(std::move(impl));
}

size_t Dictionary::size() const noexcept { return impl_ ? impl_->words : 0; }
size_t Dictionary::records() const noexcept { return impl_ ? impl_->records.count() : 0; }

Matches Dictionary::lookup(std::string_view word, int maxDistance) const {
  return lookup(word, maxDistance, static_cast<size_t>(-1));
}

Matches Dictionary::lookup(std::string_view word, int maxDistance, size_t limit) const {
  Matches matches;
  if (!impl_) return matches;
  findRankedMatches(word, impl_->records.records(), maxDistance, limit, matches);
  return matches;
}

}  // namespace nearword
