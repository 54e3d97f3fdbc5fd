// What a Dictionary holds, for the library's sources that answer from it.
#pragma once

#include <nearword/nearword.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats.h"
#include "letter_fold.h"
#include "open_dictionary.h"
#include "search.h"
#include "serial.h"

namespace nearword::detail {

// The query word as every search takes it: cut at its first zero byte, as a
// string would end. Throws Error ArgumentOutOfRange for more than kMaxWordLength
// bytes.
std::string_view queryWord(std::string_view word);

// The dictionary file's bytes of `words`, in the first format or (`utf8`)
// the UTF-8 one (its compact version where the words fit it), as compile()
// lays them out. Throws Error BadWordList for
// a word that cannot be stored, naming it.
std::string compiledBytes(std::span<const WordFrequency> words, bool utf8);

// Whether `fold` changes a letter of the records.
bool foldChangesALetter(const AnyDictionary& records, const LetterFold& fold);

// A query made ready for the engines of one dictionary, once for every
// search it takes part in: its bytes for the first format, its letters in
// NFC for the second (each format's `of`), folded by `fold` when it is given,
// for a search that runs without the fold. With `fullFolds` (a caseless
// search), also its other spellings under full case folding (ß as ss, and
// with `sharpS` ss as ß), which the search takes as the same word.
class Query {
 public:
  Query(ByteRecords, std::string_view word, const LetterFold* fold, bool fullFolds);
  Query(Utf8Records, std::string_view word, const LetterFold* fold, bool fullFolds, bool sharpS);

  std::string_view of(ByteRecords) const {
    return folded_ ? std::string_view(foldedBytes_) : word_;
  }
  std::u32string_view of(Utf8Records) const { return {letters_.data(), letters_.size()}; }
  std::u32string_view of(CompactRecords) const { return of(Utf8Records{}); }

  // The other spellings, each searched besides the query.
  size_t spellings() const { return byteSpellings_.size() + letterSpellings_.size(); }
  std::string_view spelling(ByteRecords, size_t k) const { return byteSpellings_[k]; }
  std::u32string_view spelling(Utf8Records, size_t k) const { return letterSpellings_[k]; }
  std::u32string_view spelling(CompactRecords, size_t k) const { return letterSpellings_[k]; }

 private:
  std::string_view word_;
  bool folded_ = false;
  std::string foldedBytes_;
  std::vector<char32_t> letters_;
  std::vector<std::string> byteSpellings_;
  std::vector<std::u32string> letterSpellings_;
};

}  // namespace nearword::detail

namespace nearword {

struct Dictionary::Impl {
  using Query = detail::Query;
  using LetterFold = detail::LetterFold;
  using MatchSink = detail::MatchSink;

  // The words added beside the file's (withWords), none of which the file
  // holds as it is spelled: compiled in the file's format into records of
  // their own, which every search and walk takes after the file's.
  struct Extra {
    std::vector<std::pair<std::string, int64_t>> added;  // in the order added
    std::vector<uint32_t> bytes;                         // the compiled file, 4-byte aligned
    detail::AnyDictionary records;
    bool changes[3] = {};  // as changes_, for these words
    double total = 0;      // their frequencies plus one, summed
    size_t words = 0;      // those stored: the added words the file lacks
  };

  Impl() : held(std::make_shared<detail::AnyDictionary>()), records(*held) {}
  // A dictionary of the same file, which it shares, and other added words.
  Impl(const Impl& file, std::shared_ptr<const Extra> added)
      : held(file.held), records(*held), words(file.words), extra(std::move(added)) {}

  std::shared_ptr<detail::AnyDictionary> held;
  detail::AnyDictionary& records;  // either format, walked through record_view.h
  size_t words = 0;                // the file's
  std::shared_ptr<const Extra> extra;
  const uint64_t serial = detail::nextSerial();

  const detail::AnyDictionary* extraRecords() const { return extra ? &extra->records : nullptr; }

  // `word` (already queryWord's) made ready for a search under `searched`
  // (searchFold of `asked`), for the fold the caller asked for.
  Query prepare(std::string_view word, const LetterFold& asked, const LetterFold& searched) const;
  // The search's matches of `query` within `budget`, unranked, into `sink`:
  // the file's words and the added ones.
  void find(const Query& query, int budget, MatchSink& sink, const LetterFold& searched) const;
  // The same in `held` alone: the file's records, or the added words'.
  void findIn(const detail::AnyDictionary& held, const Query& query, int budget, MatchSink& sink,
              const LetterFold& searched) const;

  // The fold a search under `fold` needs: `fold` itself, or no fold when
  // no letter of the dictionary is changed by it (a list of lower-case
  // words under a case fold), since then a search for the folded query
  // without a fold finds the same words at the same distances, at the
  // plain search's speed. The letters are looked at once per fold, on the
  // first search that asks.
  LetterFold searchFold(const LetterFold& fold) const;

  // The natural log of the sum of every word's frequency plus one: what a
  // word's ln(freq + 1) is taken from to make its log probability. Summed
  // once, on the first call.
  double logTotal() const;

  // Whether every word has the same frequency (sameFrequency of
  // record_view.h): then no count tells a join of two words from the two.
  // Looked at once, on the first call.
  bool flatCounts() const;

  // Whether a word holds ß, so that a caseless query's ss may stand for
  // it. Looked at once, on the first call.
  bool holdsSharpS() const;

 private:
  mutable std::once_flag sharpScanned_;
  mutable bool sharpS_ = false;
  mutable std::once_flag flatScanned_;
  mutable bool flat_ = false;
  mutable std::once_flag summed_;
  mutable double logTotal_ = 0;
  // Per fold (caseless, accentless, both): whether a letter changes.
  mutable std::once_flag scanned_[3];
  mutable bool changes_[3] = {};
};

}  // namespace nearword
