// Dictionary::addWords: words beside the file's, compiled in its format into
// records of their own that every search takes after the file's.
#include <nearword/nearword.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dictionary_impl.h"
#include "open_dictionary.h"
#include "record_view.h"

using namespace nearword::detail;

namespace nearword {

namespace {

// Whether the file of `impl` (its added words aside) holds `word` as it is
// spelled.
bool holdsExactly(const Dictionary::Impl& impl, std::string_view word) {
  const LetterFold none;
  const Dictionary::Impl::Query query = impl.prepare(word, none, none);
  MatchStore store;
  MatchSink sink(store);
  impl.findIn(impl.records, query, 0, sink, none);
  return !store.entries.empty();
}

}  // namespace

Dictionary Dictionary::withWords(std::span<const WordFrequency> words) const {
  if (!impl_) throw Error(ErrorKind::Internal, "nearword: withWords of a moved-from dictionary");
  // The first format holds 31-bit counts, the UTF-8 format 63-bit ones.
  if (!impl_->records.utf8)
    for (const WordFrequency& w : words)
      if (w.freq > INT32_MAX)
        throw Error(ErrorKind::ArgumentOutOfRange,
                    "nearword: an added word's frequency is at most 2147483647 in this format");
  auto next = std::make_shared<Impl::Extra>();
  if (impl_->extra) next->added = impl_->extra->added;
  std::set<std::string, std::less<>> seen;
  for (const auto& added : next->added) seen.insert(added.first);
  for (const WordFrequency& w : words)
    if (seen.emplace(w.word).second) next->added.emplace_back(std::string(w.word), w.freq);

  // The words the file lacks as they are spelled, compiled. A word it
  // could not hold is left to the compile, which names it.
  std::vector<WordFrequency> lacking;
  for (const auto& [word, freq] : next->added) {
    const bool searchable = word.find('\0') == std::string::npos && word.size() <= kMaxWordBytes;
    if (!searchable || !holdsExactly(*impl_, word)) lacking.push_back({word, freq});
  }
  const std::string file = compiledBytes(lacking, impl_->records.utf8);
  next->bytes.resize((file.size() + 3) / 4);
  std::memcpy(next->bytes.data(), file.data(), file.size());
  LoadError error;
  if (!borrowDictionary(reinterpret_cast<const char*>(next->bytes.data()), file.size(),
                        next->records, error))
    throw Error(ErrorKind::Internal, "nearword: added words: " + loadMessage("words", error));
  next->words = next->records.visit([](const auto& held) { return held.words(); });
  for (const WordFrequency& w : lacking) next->total += static_cast<double>(w.freq) + 1.0;
  for (const LetterFold fold :
       {LetterFold{true, false}, LetterFold{false, true}, LetterFold{true, true}})
    next->changes[foldIndex(fold)] = foldChangesALetter(next->records, fold);
  return Dictionary(std::make_unique<Impl>(*impl_, std::move(next)));
}

Dictionary Dictionary::withWords(const std::vector<std::string>& words, int64_t freq) const {
  std::vector<WordFrequency> list;
  list.reserve(words.size());
  for (const std::string& w : words) list.push_back({w, freq});
  return withWords(list);
}

std::vector<std::pair<std::string, int64_t>> Dictionary::addedWords() const {
  if (!impl_ || !impl_->extra) return {};
  return impl_->extra->added;
}

}  // namespace nearword
