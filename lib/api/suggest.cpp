// Error models and suggestions: the words a typist most likely meant,
// scored by frequency and by what the typing costs under an error model.
#include <nearword/nearword.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dictionary_impl.h"
#include "error_model.h"
#include "error_model_impl.h"
#include "letter_fold.h"
#include "output_file.h"
#include "read_file.h"
#include "record_view.h"
#include "search.h"
#include "serial.h"
#include "utf8_text.h"

using namespace nearword::detail;

namespace nearword {

ErrorModel::ErrorModel(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

const ErrorModel& ErrorModel::builtin() { return builtin(Keyboard::Qwerty); }

const ErrorModel& ErrorModel::builtin(Keyboard keyboard) {
  static const ErrorModel models[] = {
      ErrorModel(std::make_shared<const Impl>(Impl{builtinCosts(0)})),
      ErrorModel(std::make_shared<const Impl>(Impl{builtinCosts(1)})),
      ErrorModel(std::make_shared<const Impl>(Impl{builtinCosts(2)})),
      ErrorModel(std::make_shared<const Impl>(Impl{builtinCosts(3)})),
  };
  const auto k = static_cast<size_t>(keyboard);
  if (k >= std::size(models))
    throw Error(ErrorKind::ArgumentOutOfRange, "nearword: no such keyboard");
  return models[k];
}

ErrorModel::Keyboard ErrorModel::keyboardOf(std::string_view tag) {
  const size_t cut = tag.find_first_of("_-");
  const std::string_view language = tag.substr(0, cut);
  const std::string_view region = cut == std::string_view::npos ? "" : tag.substr(cut + 1, 2);
  if (language == "de" || language == "cs" || language == "sk" || language == "hu")
    return Keyboard::Qwertz;
  if (language == "fr") {
    if (region == "CA") return Keyboard::Qwerty;
    return region == "CH" ? Keyboard::Qwertz : Keyboard::Azerty;
  }
  if (language == "ru" || language == "be") return Keyboard::Jcuken;
  return Keyboard::Qwerty;
}

ErrorModel ErrorModel::open(const std::string& path) {
  const std::string bytes =
      readFile(path, kMaxModelBytes, ErrorKind::InvalidErrorModel, "Invalid error model: ");
  auto impl = std::make_shared<Impl>();
  std::string error;
  if (!readModelFile(bytes, impl->costs, error))
    throw Error(ErrorKind::InvalidErrorModel, "Invalid error model: " + path + ": " + error);
  return ErrorModel(std::move(impl));
}

ErrorModel ErrorModel::learn(const std::string& pairsPath) {
  const std::string text = readFile(pairsPath, static_cast<size_t>(-2), ErrorKind::BadPairList, "");
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  std::string error;
  if (!parsePairList(text, pairs, error))
    throw Error(ErrorKind::BadPairList, pairsPath + ':' + error);
  auto impl = std::make_shared<Impl>();
  impl->costs = learnCosts(pairs);
  return ErrorModel(std::move(impl));
}

ErrorModel ErrorModel::learn(const std::vector<std::pair<std::string, std::string>>& given) {
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  pairs.reserve(given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    const auto& [typed, intended] = given[i];
    if (const Refusal why = pairRefusal(typed, intended))
      throw Error(ErrorKind::BadPairList, "pair " + std::to_string(i + 1) + ": " + *why);
    pairs.emplace_back(modelLetters(typed), modelLetters(intended));
  }
  auto impl = std::make_shared<Impl>();
  impl->costs = learnCosts(pairs);
  return ErrorModel(std::move(impl));
}

std::string ErrorModel::bytes() const { return modelFileBytes(impl_->costs); }

void ErrorModel::save(const std::string& path) const {
  const std::string data = bytes();
  const OutputResult fault =
      writeOutputs({{path, [&](std::ostream& out) {
                       out.write(data.data(), static_cast<std::streamsize>(data.size()));
                       return static_cast<bool>(out);
                     }}});
  if (fault) throw Error(ErrorKind::OutputFailed, fault->message);
}

double ErrorModel::cost(std::string_view typed, std::string_view intended) const {
  AlignmentScratch scratch;
  return weightedDistance(impl_->costs, modelLetters(intended), modelLetters(typed), scratch);
}

namespace {

// The query's casing, as keepCase gives it to an answer.
enum class Casing { AsIs, Capitals, FirstCapital };

bool isUpper(char32_t c) {
  return c <= kMaxCodePoint && utf8proc_isupper(static_cast<utf8proc_int32_t>(c));
}
bool isLower(char32_t c) {
  return c <= kMaxCodePoint && utf8proc_islower(static_cast<utf8proc_int32_t>(c));
}

Casing casingOf(const std::vector<char32_t>& letters) {
  size_t upper = 0, lower = 0;
  for (char32_t c : letters) {
    upper += isUpper(c);
    lower += isLower(c);
  }
  if (upper == 0) return Casing::AsIs;
  const bool firstUpper = !letters.empty() && isUpper(letters[0]);
  if (lower == 0 && upper >= 2) return Casing::Capitals;
  if (firstUpper && upper == 1) return Casing::FirstCapital;
  return Casing::AsIs;
}

// `word` (UTF-8) in `casing`. Capitals use the full upper case of ß, SS, as
// the one letter whose capital is two; every other letter its simple one.
std::string recase(std::string_view word, Casing casing) {
  if (casing == Casing::AsIs) return std::string(word);
  std::string out;
  out.reserve(word.size() + 2);
  size_t at = 0;
  bool first = true;
  while (at < word.size()) {
    char32_t c;
    const int n = decodeUtf8At(word.substr(at), c);
    if (n == 0) {  // not in a dictionary's words; kept as it is
      out.push_back(word[at++]);
      first = false;
      continue;
    }
    at += static_cast<size_t>(n);
    if (casing == Casing::Capitals || first) {
      if (c == U'ß' && casing == Casing::Capitals) {
        out += "SS";
      } else {
        const auto u = casing == Casing::Capitals
                           ? utf8proc_toupper(static_cast<utf8proc_int32_t>(c))
                           : utf8proc_totitle(static_cast<utf8proc_int32_t>(c));
        appendUtf8(out, static_cast<char32_t>(u));
      }
    } else {
      appendUtf8(out, c);
    }
    first = false;
  }
  return out;
}

// One candidate: where its word lies in the buffer, what the search found,
// and the most its score can be.
struct Candidate {
  size_t entry;
  double bound;
};

// The suggestions for one typed word, in named steps: the candidates
// within the distance, as the search finds them (findCandidates); the most
// each can score, by which they are taken (orderByBound); and the best,
// either pruned by those bounds (bestPruned) or scored in full (bestOfAll).
// F is the dictionary's format (formats.h), which says what a letter is.
template <class F>
class SuggestionSearch {
 public:
  SuggestionSearch(const Dictionary::Impl& impl, const ErrorCosts& costs, std::string_view word,
                   const SuggestOptions& options)
      : impl_(impl),
        word_(word),
        options_(options),
        costs_(costs),
        fold_{options.ignoreCase, options.ignoreAccents} {}

  std::vector<Suggestion> run() {
    findCandidates();
    orderByBound();
    casing_ = options_.keepCase ? casingOf(letters_) : Casing::AsIs;
    // A query that asks for as many suggestions as there are candidates
    // has them all scored.
    if (options_.limit >= order_.size()) return bestOfAll();
    return bestPruned();
  }

 private:
  static double prior(int64_t freq) {
    return std::log1p(static_cast<double>(std::max<int64_t>(freq, 0)));
  }

  static bool better(const Suggestion& x, const Suggestion& y) {
    return x.score != y.score ? x.score > y.score : x.word < y.word;
  }

  std::string_view wordOf(const MatchEntry& e) const {
    return std::string_view(words_.data() + e.offset, static_cast<size_t>(e.length));
  }

  // Every word within the distance, unranked, and the typed word's letters
  // as the search compared them.
  void findCandidates() {
    const LetterFold searched = impl_.searchFold(fold_);
    queryLetters(word_, letters_);
    const Query query = impl_.prepare(word_, fold_, searched);
    MatchSink sink{words_, entries_};
    impl_.find(query, std::clamp(options_.maxDistance, 0, kMaxSuggestDistance), sink, searched);
    F::queryWordLetters(word_, letters_, fold_, typed_);
    // Caseless, ß and ss are one spelling to the error model as well:
    // both sides are aligned with their full case folds.
    typedExpanded_ = fold_.caseless && expandFullFolds(typed_);
  }

  // A candidate's letter count as it is aligned, and whether a letter of
  // it has a full case fold of several letters.
  std::pair<long, bool> alignedLength(std::string_view word) {
    const bool plain =
        !fold_.caseless || std::all_of(word.begin(), word.end(), [](char ch) { return ch >= 0; });
    if (plain) return {static_cast<long>(F::letterCount(word)), false};
    intended_.clear();
    F::foundWordLetters(word, fold_, intended_);
    const bool expanded = expandFullFolds(intended_);
    return {static_cast<long>(intended_.size()), expanded};
  }

  // The most a candidate can score: its prior, less the least that the
  // model charges any alignment of its plain distance and its difference
  // in length (or the cost of no error, when it is the typed word). The
  // candidates, highest bound first.
  void orderByBound() {
    order_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      const MatchEntry& e = entries_[i];
      const auto [length, expanded] = alignedLength(wordOf(e));
      const int change = static_cast<int>(length - static_cast<long>(typed_.size()));
      // The search's distance counts the nearest spelling, not the full
      // folds that are aligned; their alignment makes at least as many
      // edits as their lengths differ by.
      const int distance = typedExpanded_ || expanded ? std::abs(change) : e.distance;
      order_.push_back({i, prior(e.freq) - leastCost(costs_, distance, change)});
    }
    std::sort(order_.begin(), order_.end(),
              [](const Candidate& x, const Candidate& y) { return x.bound > y.bound; });
  }

  // A candidate's letters as the search compared them.
  void candidateLetters(const MatchEntry& e, std::u32string& into) const {
    into.clear();
    F::foundWordLetters(wordOf(e), fold_, into);
    if (fold_.caseless) expandFullFolds(into);
  }

  // A candidate's suggestion; with a `floor`, its alignment stops once its
  // score must fall below it.
  Suggestion score(const Candidate& c, double floor = -HUGE_VAL) {
    const MatchEntry& e = entries_[c.entry];
    candidateLetters(e, intended_);
    const double p = prior(e.freq);
    return Suggestion{recase(wordOf(e), casing_), e.freq, static_cast<int32_t>(e.distance),
                      p - weightedDistance(costs_, intended_, typed_, scratch_, p - floor)};
  }

  // Recasing can give two words one spelling (us and US both as US), of
  // which the better is kept (by score, then frequency, then distance).
  static bool betterOfOneSpelling(const Suggestion& x, const Suggestion& y) {
    if (x.score != y.score || x.word != y.word) return better(x, y);
    return x.freq != y.freq ? x.freq > y.freq : x.distance < y.distance;
  }

  // In order of the bound, the first `limit` spellings, each held by its
  // best candidate (a recased answer can give two words one; other
  // answers' words are their own): a candidate whose bound falls below the
  // last of them can neither enter them nor better one of them, nor can
  // any after it.
  std::vector<Suggestion> bestPruned() {
    std::vector<Suggestion> best;  // ranked as betterOfOneSpelling, one per spelling
    for (const Candidate& c : order_) {
      const bool full = best.size() >= options_.limit;
      if (full && c.bound < best.back().score) break;
      Suggestion s = score(c, full ? best.back().score : -HUGE_VAL);
      // One no better than the last betters none of them.
      if (full && !betterOfOneSpelling(s, best.back())) continue;
      const auto same = std::find_if(best.begin(), best.end(),
                                     [&](const Suggestion& b) { return b.word == s.word; });
      if (same != best.end()) {
        if (!betterOfOneSpelling(s, *same)) continue;
        best.erase(same);
      }
      best.insert(std::upper_bound(best.begin(), best.end(), s, betterOfOneSpelling), std::move(s));
      if (best.size() > options_.limit) best.pop_back();
    }
    return best;
  }

  // Every candidate scored; the first of each spelling, then the first
  // `limit`.
  std::vector<Suggestion> bestOfAll() {
    std::vector<Suggestion> best;
    for (const Candidate& c : order_) best.push_back(score(c));
    std::sort(best.begin(), best.end(), betterOfOneSpelling);
    std::unordered_set<std::string> seen;
    std::vector<Suggestion> kept;
    for (Suggestion& s : best) {
      if (kept.size() == options_.limit) break;
      if (seen.insert(s.word).second) kept.push_back(std::move(s));
    }
    return kept;
  }

  const Dictionary::Impl& impl_;
  const std::string_view word_;
  const SuggestOptions& options_;
  const ErrorCosts& costs_;
  const LetterFold fold_;
  std::vector<char32_t> letters_;  // the typed word's, in NFC
  std::u32string typed_;           // folded as the search compared them, then fully
  bool typedExpanded_ = false;     // whether a full case fold changed typed_
  std::string words_;              // the candidates' bytes
  std::vector<MatchEntry> entries_;
  std::vector<Candidate> order_;
  Casing casing_ = Casing::AsIs;
  AlignmentScratch scratch_;
  std::u32string intended_;
};

}  // namespace

std::vector<Suggestion> Dictionary::suggest(std::string_view word,
                                            const SuggestOptions& options) const {
  if (!impl_ || options.limit == 0) return {};
  const ErrorModel& model = options.model ? *options.model : ErrorModel::builtin();
  const std::string_view typed = queryWord(word);
  return withRecords(impl_->records, [&](auto format, const auto*, size_t) {
    return SuggestionSearch<decltype(format)>(*impl_, model.impl_->costs, typed, options).run();
  });
}

}  // namespace nearword
