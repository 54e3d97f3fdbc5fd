// Every format through one view: a dictionary's held records together with
// the engines' description of their format (formats.h: ByteRecords,
// Utf8Records or CompactRecords), so that the code beside the engines walks
// the records once for all and only AnyDictionary::visit tells them apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "formats.h"
#include "loader.h"
#include "open_dictionary.h"
#include "search.h"
#include "utf8_loader.h"

namespace nearword::detail {

template <class Held>
struct FormatOf;
template <>
struct FormatOf<HeldDictionary> {
  using type = ByteRecords;
};
template <>
struct FormatOf<HeldUtf8Dictionary> {
  using type = Utf8Records;
};
template <>
struct FormatOf<HeldCompactDictionary> {
  using type = CompactRecords;
};

// f(F{}, records, count) for the dictionary's format F, its records (the
// root first) and their count; for a compact dictionary, with its alphabet
// the thread's (CompactScope) while f runs.
template <class Fn>
decltype(auto) withRecords(const AnyDictionary& dictionary, Fn&& f) {
  return dictionary.visit([&](const auto& held) -> decltype(auto) {
    using Held = std::decay_t<decltype(held)>;
    using F = typename FormatOf<Held>::type;
    if constexpr (std::is_same_v<Held, HeldCompactDictionary>) {
      const CompactScope scope(held.alphabet());
      return f(F{}, held.records(), held.count());
    } else {
      return f(F{}, held.records(), held.count());
    }
  });
}

// The search of the records of withRecords's format F (search.h), a
// compact dictionary's with the thread's alphabet.
template <class F, class Letters>
void findMatchesOf(F, Letters letters, const typename F::Record* root, int budget, MatchSink& sink,
                   const LetterFold& fold) {
  if constexpr (std::is_same_v<F, CompactRecords>)
    findMatches(letters, F::alphabet(), root, budget, sink, fold);
  else
    findMatches(letters, root, budget, sink, fold);
}

// Whether test(record) holds for a record after the root, taken in the
// array's order up to the first that does. The slot after an escaped
// frequency is no record and is passed over.
template <class F, class Test>
bool anyRecord(const typename F::Record* records, size_t count, Test&& test) {
  for (size_t i = 1; i < count; i += F::span(records + i))
    if (test(records + i)) return true;
  return false;
}

// f(record) for every record after the root, in the array's order.
template <class F, class Fn>
void forEachRecord(const typename F::Record* records, size_t count, Fn&& f) {
  anyRecord<F>(records, count, [&](const typename F::Record* r) {
    f(r);
    return false;
  });
}

// The frequency every word has, when there are two words or more and all
// have the same: a plain word list given one count.
template <class F>
std::optional<int64_t> sameFrequency(const typename F::Record* records, size_t count) {
  std::optional<int64_t> same;
  long words = 0;
  const bool differ = anyRecord<F>(records, count, [&](const typename F::Record* r) {
    if (F::letter(r) != 0) return false;
    ++words;
    if (!same) same = F::frequency(r);
    return F::frequency(r) != *same;
  });
  if (differ || words < 2) return std::nullopt;
  return same;
}

}  // namespace nearword::detail
