// The library's dictionary: a checked node array, read or mapped, and its lookups,
// answered by the bounded search into compact matches.
#include <nearword/nearword.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "dictionary_impl.h"
#include "open_dictionary.h"
#include "record_view.h"
#include "search.h"
#include "utf8_text.h"

using namespace nearword::detail;

#ifndef NEARWORD_VERSION
#error "the build defines NEARWORD_VERSION, the project's version"
#endif

namespace nearword {

const char* version() noexcept { return NEARWORD_VERSION; }

// queryWord checks a query against one limit and withWords checks an added word against the other.
// Were they to differ, withWords could look up a word that queryWord refuses, or pass over one it
// takes.
static_assert(kMaxWordBytes == static_cast<size_t>(kMaxWordLength));

bool detail::foldChangesALetter(const AnyDictionary& records, const LetterFold& fold) {
  return withRecords(records, [&](auto format, const auto* r, size_t n) {
    using F = decltype(format);
    return anyRecord<F>(r, n, [&](const auto* record) {
      const auto letter = F::letter(record);
      // A record with letter 0 ends a word and has no letter to fold, so it is passed over.
      return letter != 0 && F::foldedCodePoint(fold, letter) != F::codePoint(letter);
    });
  });
}

LetterFold Dictionary::Impl::searchFold(const LetterFold& fold) const {
  if (!fold.any()) return fold;
  const int k = foldIndex(fold);
  // The scan reads the file's records once for each fold, even when several threads ask at the
  // same time. The added words' answers were worked out in withWords, before the dictionary was
  // made, and need no flag.
  std::call_once(scanned_[k], [&] { changes_[k] = foldChangesALetter(records, fold); });
  // One changed letter in either part is enough to need the fold, since both parts are searched
  // with the same query.
  return changes_[k] || (extra && extra->changes[k]) ? fold : LetterFold{};
}

double Dictionary::Impl::logTotal() const {
  std::call_once(summed_, [&] {
    double total = 0;
    withRecords(records, [&](auto format, const auto* r, size_t n) {
      using F = decltype(format);
      forEachRecord<F>(r, n, [&](const auto* record) {
        // Only the records that end a word carry its frequency. The 1 added to each matches the
        // ln(freq + 1) of a single word.
        if (F::letter(record) == 0) total += F::frequency(record) + 1.0;
      });
    });
    // With no words the total is 0, whose log is minus infinity; the floor of 1 makes it 0.
    logTotal_ = std::log(std::max(total, 1.0));
  });
  if (!extra) return logTotal_;
  // Adds the other words' sum E to the file's sum T without keeping T: ln(T + E) = ln T + ln(1 + E
  // / T). With T = 100 and E = 100 this is ln 100 + ln 2 = ln 200, about 5.3. The cached value
  // stays the file's alone.
  return logTotal_ + std::log1p(extra->total / std::exp(logTotal_));
}

bool Dictionary::Impl::flatCounts() const {
  std::call_once(flatScanned_, [&] {
    flat_ = withRecords(records, [&](auto format, const auto* r, size_t n) {
      return sameFrequency<decltype(format)>(r, n).has_value();
    });
  });
  return flat_;
}

Dictionary::Dictionary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined in this source because unique_ptr needs the whole of
// Impl to delete it, and the public header only declares it. A moved-from dictionary holds a null
// impl_, which the methods below test for.
Dictionary::Dictionary(Dictionary&& other) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept = default;
Dictionary::~Dictionary() = default;

namespace {

// Any fault other than a missing or changed file is reported as an invalid dictionary. It never
// returns, so the callers go on only with records that were loaded.
[[noreturn]] void refuse(std::string_view path, const LoadError& error) {
  const ErrorKind kind = error.fault == LoadFault::kNotFound  ? ErrorKind::FileNotFound
                         : error.fault == LoadFault::kChanged ? ErrorKind::FileChanged
                                                              : ErrorKind::InvalidDictionary;
  throw Error(kind, loadMessage(path, error));
}

}  // namespace

Dictionary Dictionary::open(const std::string& path, const OpenOptions& options) {
  auto impl = std::make_unique<Impl>();
  LoadError error;
  if (!openDictionary(path.c_str(), options.map, impl->records, error)) refuse(path, error);
  impl->words = impl->records.visit([](const auto& held) { return held.words(); });
  return Dictionary(std::move(impl));
}

Dictionary Dictionary::fromBuffer(std::string_view bytes, const std::string& name) {
  auto impl = std::make_unique<Impl>();
  LoadError error;
  // No copy of the bytes is made here. withWords calls the same function on a buffer that it
  // aligns to 4 bytes and keeps beside the records.
  if (!borrowDictionary(bytes.data(), bytes.size(), impl->records, error)) refuse(name, error);
  impl->words = impl->records.visit([](const auto& held) { return held.words(); });
  return Dictionary(std::move(impl));
}

std::string_view detail::queryWord(std::string_view word) {
  // The cut comes before the length check, so "cat", a zero byte and 2000 more bytes is a query of
  // 3 bytes. Without a zero byte, find gives npos and the whole word stays.
  word = word.substr(0, word.find('\0'));
  if (word.size() > static_cast<size_t>(kMaxWordLength))
    throw Error(ErrorKind::ArgumentOutOfRange, "nearword: a query word has at most 1023 bytes");
  return word;
}

// `word_` is a view, so the caller's word must outlive the query. When a fold is given, of()
// answers with the folded copy instead.
Query::Query(ByteRecords, std::string_view word, const LetterFold* fold, bool fullFolds)
    : word_(word) {
  const auto foldBytes = [&](std::string& bytes) {
    // char may be signed, so it goes through unsigned char to keep bytes above 127 from reaching
    // the fold as negative numbers.
    for (char& ch : bytes) ch = static_cast<char>(fold->ofByte(static_cast<unsigned char>(ch)));
  };
  if (fold != nullptr) {
    folded_ = true;
    foldedBytes_.assign(word);
    foldBytes(foldedBytes_);
  }
  // Letters beyond seven bits are in no word of the format, but ß typed
  // for ss is.
  if (!fullFolds || std::all_of(word.begin(), word.end(), [](char ch) { return ch >= 0; })) return;
  // `letters_` serves only as working space here and is cleared at the end, since this format
  // searches bytes. The spellings are made from the word as typed, and folded afterwards.
  queryLetters(word, letters_);
  for (const std::u32string& other : fullFoldSpellings({letters_.data(), letters_.size()}, false)) {
    std::string bytes;
    for (const char32_t c : other) appendUtf8(bytes, c);
    if (fold != nullptr) foldBytes(bytes);
    byteSpellings_.push_back(std::move(bytes));
  }
  letters_.clear();
}

Query::Query(Utf8Records, std::string_view word, const LetterFold* fold, bool fullFolds,
             bool sharpS)
    : word_(word) {
  queryLetters(word, letters_);
  // The other spellings are taken before the loop below folds the letters, so they come from the
  // word as typed. They then get the same fold, as the search that runs without one compares
  // letters as they are.
  if (fullFolds) letterSpellings_ = fullFoldSpellings({letters_.data(), letters_.size()}, sharpS);
  if (fold == nullptr) return;
  for (char32_t& c : letters_) c = fold->of(c);
  for (std::u32string& other : letterSpellings_)
    for (char32_t& c : other) c = fold->of(c);
}

Query Dictionary::Impl::prepare(std::string_view word, const LetterFold& asked,
                                const LetterFold& searched) const {
  // A search without the fold asked for takes the folded query.
  const LetterFold* fold = asked.any() && !searched.any() ? &asked : nullptr;
  if (records.utf8)
    return Query(Utf8Records{}, word, fold, asked.caseless, asked.caseless && holdsSharpS());
  return Query(ByteRecords{}, word, fold, asked.caseless);
}

bool Dictionary::Impl::holdsSharpS() const {
  std::call_once(sharpScanned_, [&] {
    const auto scan = [&](auto format, const auto* r, size_t n) {
      using F = decltype(format);
      return anyRecord<F>(r, n, [&](const auto* record) {
        return F::letter(record) != 0 && F::codePoint(F::letter(record)) == U'\u00DF';
      });
    };
    // The added words are scanned only if the file holds no ß. They are fixed when the dictionary
    // is made, so one answer serves for its life.
    sharpS_ = withRecords(records, scan) || (extra && withRecords(extra->records, scan));
  });
  return sharpS_;
}

namespace {

// The matches from `first` on with one entry per word: the nearest, as a
// word that several spellings of a query find is at the distance of the
// nearest spelling.
void keepNearest(MatchSink& sink, size_t first) {
  std::vector<MatchEntry>& entries = sink.entries;
  const auto wordOf = [&](const MatchEntry& e) {
    return std::string_view(sink.words.data() + e.offset, static_cast<size_t>(e.length));
  };
  // Sorting by word and then by distance puts the nearest entry of each word first, and unique
  // keeps the first. "strasse" found at distances 2 and 0 is left at 0. The entries are then in
  // word order until rankMatches sorts them.
  std::sort(entries.begin() + static_cast<long>(first), entries.end(),
            [&](const MatchEntry& a, const MatchEntry& b) {
              const int c = wordOf(a).compare(wordOf(b));
              return c != 0 ? c < 0 : a.distance < b.distance;
            });
  const auto last =
      std::unique(entries.begin() + static_cast<long>(first), entries.end(),
                  [&](const MatchEntry& a, const MatchEntry& b) { return wordOf(a) == wordOf(b); });
  entries.erase(last, entries.end());
}

}  // namespace

void Dictionary::Impl::findIn(const AnyDictionary& held, const Query& query, int budget,
                              MatchSink& sink, const LetterFold& searched) const {
  // Marks where this part's matches begin, so that the merge below leaves alone those already in
  // the sink from the other part.
  const size_t first = sink.entries.size();
  withRecords(held, [&](auto format, const auto* root, size_t) {
    // The lambda is compiled for each format; the format's tag picks the query's bytes or letters
    // to match the records.
    findMatchesOf(format, query.of(format), root, budget, sink, searched);
    for (size_t k = 0; k < query.spellings(); ++k)
      findMatchesOf(format, query.spelling(format, k), root, budget, sink, searched);
  });
  if (query.spellings() > 0) keepNearest(sink, first);
}

// The added words are none of the file's as they are spelled, so each word
// is found in one part alone.
void Dictionary::Impl::find(const Query& query, int budget, MatchSink& sink,
                            const LetterFold& searched) const {
  findIn(records, query, budget, sink, searched);
  if (extra) findIn(extra->records, query, budget, sink, searched);
}

size_t Dictionary::size() const noexcept {
  // A moved-from dictionary answers 0 instead of reading through a null pointer.
  if (!impl_) return 0;
  return impl_->words + (impl_->extra ? impl_->extra->words : 0);
}
size_t Dictionary::records() const noexcept {
  if (!impl_) return 0;
  return impl_->records.visit([](const auto& held) { return held.count(); });
}

bool Dictionary::fileChanged() const noexcept {
  if (!impl_) return false;
  return impl_->records.visit([](const auto& held) { return held.fileChanged(); });
}

Dictionary::AddressRange Dictionary::mappedRange() const noexcept {
  if (!impl_) return {};
  const void* mapping = impl_->records.visit([](const auto& held) { return held.mapping(); });
  // Without a mapping the range is empty.
  if (mapping == nullptr) return {};
  const size_t length = impl_->records.visit([](const auto& held) { return held.mappingLength(); });
  const uintptr_t reach = impl_->records.visit([](const auto& held) { return held.kReachBytes; });
  const auto begin = reinterpret_cast<uintptr_t>(mapping);
  const uintptr_t end = begin + length;
  // The end is moved on by `reach` bytes. The test subtracts from the maximum because end + reach
  // could wrap round to a small address; in that case the range stops at the highest address.
  return {begin, end > UINTPTR_MAX - reach ? UINTPTR_MAX : end + reach};
}

Matches Dictionary::lookup(std::string_view word, int maxDistance) const {
  return lookup(word, maxDistance, static_cast<size_t>(-1));
}

Matches Dictionary::lookup(std::string_view word, int maxDistance, size_t limit) const {
  LookupOptions options;
  options.limit = limit;
  return lookup(word, maxDistance, options);
}

Matches Dictionary::lookup(std::string_view word, int maxDistance,
                           const LookupOptions& options) const {
  Matches matches;
  lookup(word, maxDistance, options, matches);
  return matches;
}

void Dictionary::lookup(std::string_view word, int maxDistance, const LookupOptions& options,
                        Matches& into) const {
  // A caller that passes the same Matches again reuses its storage. It is emptied before anything
  // else, so a moved-from dictionary or a query word that throws leaves no matches of an earlier
  // call.
  if (!into.store_) into.store_ = std::make_unique<MatchStore>();
  MatchStore& store = *into.store_;
  store.words.clear();
  store.entries.clear();
  if (!impl_) return;
  word = queryWord(word);
  const LetterFold asked{options.ignoreCase, options.ignoreAccents};
  const LetterFold fold = impl_->searchFold(asked);
  const Query query = impl_->prepare(word, asked, fold);
  MatchSink sink(store);
  const size_t all = static_cast<size_t>(-1);
  // With every match wanted, one search at the full distance is enough.
  if (!options.closest && options.limit == all) {
    impl_->find(query, maxDistance, sink, fold);
    rankMatches(store.words, store.entries, all);
    return;
  }
  // The closest matches, or the first `limit`: searched at distance 0, 1,
  // ... up to the maximum, stopping at the first distance within which
  // there are any (closest) or `limit` of them. The words within a smaller
  // distance rank before every other, so the first `limit` there are the
  // first `limit` of the whole answer; and a search costs a small part of
  // one at the next distance, so the ones before the last cost little. No
  // word lies further than its length plus the query's from the query.
  const long long words = static_cast<long long>(word.size()) + kMaxWordLength;
  // Bounds the loop below, which would otherwise repeat a fruitless search up to the caller's
  // number. For "cat" and a maximum of 1000000, top is 3 + 1023 = 1026; a negative maximum becomes
  // 0.
  const int top = static_cast<int>(std::clamp<long long>(maxDistance, 0, words));
  for (int d = 0;; ++d) {
    // Each round starts afresh, since a search within d finds the nearer words again.
    store.words.clear();
    store.entries.clear();
    impl_->find(query, d, sink, fold);
    rankMatches(store.words, store.entries, options.limit);
    // With a limit of 2, one match within distance 0 and five within 1, the second round is cut to
    // 2 and ends the loop. Distance 0 is searched even for a limit of 0, which stops there with
    // nothing. `closest` stops at the first round with a match, even if that is fewer than the
    // limit.
    if (d >= top || (options.closest && !store.entries.empty()) ||
        (options.limit != all && store.entries.size() >= options.limit))
      return;
  }
}

bool Dictionary::contains(std::string_view word, const LookupOptions& options) const {
  return frequency(word, options).has_value();
}

std::optional<int64_t> Dictionary::frequency(std::string_view word,
                                             const LookupOptions& options) const {
  // Only the two folds are taken from the caller's options; its limit and `closest` play no part.
  // At distance 0 lookup makes a single round. Under a fold several words may match, and the count
  // is that of the one ranked first.
  LookupOptions exact;
  exact.limit = 1;
  exact.ignoreCase = options.ignoreCase;
  exact.ignoreAccents = options.ignoreAccents;
  const Matches found = lookup(word, 0, exact);
  if (found.empty()) return std::nullopt;
  return found[0].freq;
}

}  // namespace nearword
