// The library's dictionary: a checked node array, read or mapped, and its lookups,
// answered by the bounded search into compact matches.
#include <nearword/nearword.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "matches.h"
#include "matches_access.h"
#include "search.h"
#include "utf8_format.h"

namespace nearword {

struct Dictionary::Impl {
  AnyDictionary records;  // either format; records.utf8 says which
  size_t words = 0;
};

namespace {

// The lookup over the second format: the query's letters decoded once (in
// NFC), the walk over code points, then the same ranking.
void findRankedLetterMatches(std::string_view word, const Utf8Node* root, int budget,
                             size_t limit, Matches& matches) {
  word = word.substr(0, word.find('\0'));
  if (word.size() > static_cast<size_t>(kMaxWordLength))
    throw std::length_error("nearword: a query word has at most 1023 bytes");
  std::vector<char32_t> letters;
  queryLetters(word, letters);
  std::string& words = MatchesAccess::words(matches);
  std::vector<Matches::Entry>& entries = MatchesAccess::entries(matches);
  MatchSink sink{words, entries};
  findMatches(std::u32string_view(letters.data(), letters.size()), root, budget, sink);
  rankMatches(words, entries, limit);
}

}  // namespace

Dictionary::Dictionary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;
Dictionary::~Dictionary() = default;

Dictionary Dictionary::open(const std::string& path, const OpenOptions& options) {
  auto impl = std::make_unique<Impl>();
  std::string error;
  int status = 0;
  if (!openAnyDictionary(path.c_str(), impl->records, error, status, options.map))
    throw Error(status == kExitFileNotFound ? ErrorKind::FileNotFound : ErrorKind::InvalidDictionary,
                error);
  impl->words = impl->records.utf8
                    ? impl->records.letters.words()
                    : impl->records.bytes.words();
  return Dictionary(std::move(impl));
}

size_t Dictionary::size() const noexcept { return impl_ ? impl_->words : 0; }
size_t Dictionary::records() const noexcept {
  if (!impl_) return 0;
  return impl_->records.utf8 ? impl_->records.letters.count() : impl_->records.bytes.count();
}

Dictionary::AddressRange Dictionary::mappedRange() const noexcept {
  if (!impl_) return {};
  const AnyDictionary& d = impl_->records;
  const void* mapping = d.utf8 ? d.letters.mapping() : d.bytes.mapping();
  if (mapping == nullptr) return {};
  const size_t length = d.utf8 ? d.letters.mappingLength() : d.bytes.mappingLength();
  // A record reaches forward by its child offset, counted in records, and
  // the first format's frequency escape one record further.
  const uintptr_t reach = d.utf8 ? (uintptr_t{0xFFFFFFFF} + 1) * sizeof(Utf8Node)
                                 : (uintptr_t{kValueMask} + 2) * sizeof(Node);
  const auto begin = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t end = begin + length;
  return {begin, end > UINTPTR_MAX - reach ? UINTPTR_MAX : end + reach};
}

Matches Dictionary::lookup(std::string_view word, int maxDistance) const {
  return lookup(word, maxDistance, static_cast<size_t>(-1));
}

Matches Dictionary::lookup(std::string_view word, int maxDistance, size_t limit) const {
  Matches matches;
  if (!impl_) return matches;
  if (impl_->records.utf8)
    findRankedLetterMatches(word, impl_->records.letters.records(), maxDistance, limit, matches);
  else
    findRankedMatches(word, impl_->records.bytes.records(), maxDistance, limit, matches);
  return matches;
}

}  // namespace nearword
