// Suggestions and error models: the weighted alignment against a plain
// dynamic programme, the pruned ranking against scoring every candidate,
// what learned and built-in models prefer, the model file byte for byte and
// each way it can be broken, and the casing of answers.
#include <gtest/gtest.h>
#include <nearword/nearword.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crc.h"
#include "error_model.h"
#include "support.h"

namespace {

// The reference: the full table over (intended prefix, typed prefix), every
// step tried at every cell, the replacements found by scanning their list.
double referenceCost(const ErrorCosts& c, const std::u32string& x, const std::u32string& y) {
  // The table would give equal words 0 through a run of matches, but the model has its own price
  // for a word typed right, so that case is answered first. Two empty words leave here too.
  if (x == y) return c.noError;
  const size_t n = x.size(), m = y.size();
  auto idx = [&](char32_t l) { return c.index(l); };
  // d[i][j] is the least cost of typing the first j letters of y when the first i letters of x
  // were meant. HUGE_VAL marks a cell not reached yet, so the first step that fits replaces it.
  std::vector<std::vector<double>> d(n + 1, std::vector<double>(m + 1, HUGE_VAL));
  d[0][0] = 0;
  // Steps read cells with a smaller i, a smaller j or both, so in this order the cells they read
  // are final. No step fits at (0, 0), which keeps its 0.
  for (size_t i = 0; i <= n; ++i)
    for (size_t j = 0; j <= m; ++j) {
      double& best = d[i][j];
      const uint8_t before = i >= 2 ? idx(x[i - 2]) : ErrorCosts::kStart;
      // Letters are matched as code points, not as indices: two different letters that share an
      // index still cost a substitution. The surcharge depends on i, the place in the intended
      // word, and not on j.
      if (i >= 1 && j >= 1)
        best = std::min(
            best, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0.0
                                                          : c.cost(EditKind::Substitute,
                                                                   idx(x[i - 1]), idx(y[j - 1])) +
                                                                (i == 1 ? c.firstLetter : 0.0)));
      // A letter that was meant but not typed is priced by the meant letter before it. For "ab",
      // losing b looks up (a, b) and losing a looks up (start, a).
      if (i >= 1)
        best = std::min(best, d[i - 1][j] + c.cost(EditKind::Delete, before, idx(x[i - 1])));
      // An extra typed letter is priced by the last meant letter before it, not by the typed one.
      // "xab" for "ab" looks up (start, x).
      if (j >= 1)
        best = std::min(
            best, d[i][j - 1] + c.cost(EditKind::Insert,
                                       i >= 1 ? idx(x[i - 1]) : ErrorCosts::kStart, idx(y[j - 1])));
      // Two meant letters typed in swapped order, reached from two cells back on both sides. A
      // doubled letter is left out, as swapping it changes nothing and two matches cost 0. The
      // cost is looked up in the meant order: "the" typed as "teh" asks for (h, e). With i == 2
      // the pair holds the first meant letter and takes the surcharge.
      if (i >= 2 && j >= 2 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1] && x[i - 1] != x[i - 2])
        best = std::min(best, d[i - 2][j - 2] +
                                  c.cost(EditKind::Transpose, idx(x[i - 2]), idx(x[i - 1])) +
                                  (i == 2 ? c.firstLetter : 0.0));
      // Replacements compare indices, the form in which the model holds its letters. "ab" typed as
      // "b" has k = 2 and l = 1 and continues from d[i - 2][j - 1]. One longer than either prefix
      // is skipped, which also keeps the unsigned subtractions below from wrapping. There is no
      // first-letter surcharge on this step.
      for (const Replacement& r : c.replacements) {
        const size_t k = r.fromLength(), l = r.toLength();
        if (k > i || l > j) continue;
        bool fits = true;
        for (size_t t = 0; t < k; ++t) fits = fits && idx(x[i - k + t]) == r.from[t];
        for (size_t t = 0; t < l; ++t) fits = fits && idx(y[j - l + t]) == r.to[t];
        if (fits) best = std::min(best, d[i - k][j - l] + r.cost);
      }
    }
  return d[n][m];
}

// Lengths run from 0 to maxLength, so empty words come up as well; the fill character is
// overwritten.
std::u32string randomLetters(std::mt19937& rng, const std::u32string& letters, size_t maxLength) {
  std::u32string w(rng() % (maxLength + 1), U' ');
  for (char32_t& c : w) c = letters[rng() % letters.size()];
  return w;
}

// A model of random costs over `alphabet`, with random replacements.
ErrorCosts randomCosts(std::mt19937& rng, const std::u32string& alphabet) {
  std::uniform_real_distribution<float> cost(0.25f, 8.0f);
  ErrorCosts c;
  for (float& d : c.defaults) d = cost(rng);
  c.firstLetter = cost(rng) / 4;
  c.noError = cost(rng) / 8;
  c.reset(std::vector<char32_t>(alphabet.begin(), alphabet.end()));
  // Index 0 is the start of the word, so the context a may be 0 while the edited letter b begins
  // at 1. The last index is in neither loop. About half of the other costs stay unset too, so that
  // lookups meet both set costs and defaults.
  const auto w = static_cast<uint8_t>(c.width() - 1);
  for (int k = 1; k <= kEditKinds; ++k)
    for (uint8_t a = 0; a < w; ++a)
      for (uint8_t b = 1; b < w; ++b)
        if (rng() % 2) c.set(static_cast<EditKind>(k), a, b, cost(rng));
  // The map keeps one replacement per key, the later draw winning, and the loop after it hands
  // them to the model in key order.
  std::map<uint64_t, Replacement> replacements;
  for (int r = 0; r < 40; ++r) {
    // Zero-filled, so that places past the end of a side hold 0, which is no letter's index.
    Replacement rep{};
    // One letter for one letter would be a substitution, so k = 1 draws l from 2 to 3, while k = 2
    // or 3 draws l from 1 to 3.
    const size_t k = 1 + rng() % 3, l = (k == 1 ? 2 : 1) + rng() % (k == 1 ? 2 : 3);
    for (size_t t = 0; t < k; ++t) rep.from[t] = static_cast<uint8_t>(1 + rng() % alphabet.size());
    for (size_t t = 0; t < l; ++t) rep.to[t] = static_cast<uint8_t>(1 + rng() % alphabet.size());
    // Half the range of the single edits, so that replacements often win against the edits they
    // stand for and the alignment has to find them.
    rep.cost = cost(rng) / 2;
    replacements[rep.key()] = rep;
  }
  for (const auto& [key, rep] : replacements) c.replacements.push_back(rep);
  // Comes last, once the costs and the replacements are in place; tinyModel keeps the same order.
  c.finish();
  return c;
}

// Three checks per random pair: the full cost against the reference, the cost with an early stop,
// and the lower bound drawn from the unweighted distance.
TEST(WeightedDistance, MatchesAPlainDynamicProgramme) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  const std::u32string alphabet = U"abcdé";
  for (int model = 0; model < 30; ++model) {
    const ErrorCosts costs = randomCosts(rng, alphabet);
    // Shared by the 60 pairs of a model, and by full and stopped runs in turn, so that anything
    // left over from one call would show as a wrong cost in a later one.
    AlignmentScratch scratch;
    // Letters outside the model's alphabet too (x, and one beyond U+FFFF).
    const std::u32string letters = alphabet + U"x\U0001F600";
    for (int pair = 0; pair < 60; ++pair) {
      const std::u32string x = randomLetters(rng, letters, 7), y = randomLetters(rng, letters, 7);
      const double want = referenceCost(costs, x, y);
      const double got = weightedDistance(costs, x, y, scratch);
      // The model holds its costs as floats and the reference adds them up as doubles, hence a
      // tolerance rather than equality.
      ASSERT_NEAR(got, want, 1e-4) << "seed " << seed << ", model " << model << ", pair " << pair;
      // Stopped early: exact when within the stop, else above it and at
      // most the full cost. The plain bound never exceeds the full cost.
      const double stop = want * (rng() % 5) / 3;
      // The stop lies at 0, 1/3, 2/3, 1 or 4/3 of the full cost, so both branches below are
      // reached. A result above the stop may be less than the full cost, but it must still say
      // that the stop was passed.
      const double stopped = weightedDistance(costs, x, y, scratch, stop);
      if (want <= stop)
        ASSERT_NEAR(stopped, want, 1e-4) << "seed " << seed;
      else
        ASSERT_TRUE(stopped > stop && stopped <= want + 1e-4) << "seed " << seed << ": " << stopped;
      const std::u32string xs(x), ys(y);
      // The bound knows the unweighted distance and the signed length difference, intended minus
      // typed. The sizes are cast before the subtraction, since an unsigned difference would wrap
      // when the typed word is the longer one. A bound above the true cost would rule out pairs
      // that belong in an answer.
      ASSERT_LE(leastCost(costs, plainDistance(xs, ys),
                          static_cast<int>(x.size()) - static_cast<int>(y.size())),
                want + 1e-4)
          << "seed " << seed << ", model " << model << ", pair " << pair;
    }
  }
}

// A dictionary of `words` ("word freq" lines), compiled into `dir`.
nearword::Dictionary dictionaryOf(const TempDir& dir, const std::string& words, bool utf8 = false) {
  // The file names are fixed, so a second dictionary needs a TempDir of its own. Callers declare
  // the TempDir before the dictionary, which is therefore destroyed before the directory object.
  writeFile(dir.path("words.txt"), words);
  nearword::CompileOptions options;
  options.utf8 = utf8;
  nearword::compile(dir.path("words.txt"), dir.path("dict.bin"), options);
  return nearword::Dictionary::open(dir.path("dict.bin"));
}

// A word of 1 to maxLength letters of `letters`.
std::string randomWord(std::mt19937& rng, const std::string& letters, size_t maxLength) {
  std::string w(1 + rng() % maxLength, ' ');
  for (char& c : w) c = letters[rng() % letters.size()];
  return w;
}

// A dictionary of `count` random words (the first frequency of each kept,
// below maxFreq), compiled into `dir`.
nearword::Dictionary randomDictionary(std::mt19937& rng, const TempDir& dir,
                                      const std::string& letters, int count, size_t maxLength,
                                      unsigned maxFreq, bool utf8) {
  std::map<std::string, int> list;
  for (int i = 0; i < count; ++i)
    list[randomWord(rng, letters, maxLength)] = static_cast<int>(rng() % maxFreq);
  std::string text;
  for (const auto& [w, f] : list) text += w + ' ' + std::to_string(f) + '\n';
  return dictionaryOf(dir, text, utf8);
}

TEST(Suggest, PrunedRankingMatchesScoringEveryCandidate) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  const std::string letters = "abcde";
  auto word = [&](size_t maxLength) { return randomWord(rng, letters, maxLength); };
  for (const bool utf8 : {false, true}) {
    TempDir dir;
    const nearword::Dictionary dict = randomDictionary(rng, dir, letters, 400, 7, 1000, utf8);
    // A learned model, so that replacements take part, and the built-in one.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 300; ++i) {
      std::string w = word(7), typo = w;
      typo.insert(rng() % (typo.size() + 1), 1, letters[rng() % letters.size()]);
      if (rng() % 2) typo.erase(rng() % typo.size(), 1);
      pairs.emplace_back(typo, w);
    }
    const nearword::ErrorModel learned = nearword::ErrorModel::learn(pairs);
    for (const nearword::ErrorModel* model : {&learned, &nearword::ErrorModel::builtin()}) {
      for (int q = 0; q < 150; ++q) {
        const std::string query = word(8);
        const int distance = static_cast<int>(rng() % 4);
        const size_t limit = 1 + rng() % 6;
        nearword::SuggestOptions options;
        options.maxDistance = distance;
        options.limit = limit;
        options.model = model;
        const std::vector<nearword::Suggestion> got = dict.suggest(query, options);
        // Every candidate scored.
        nearword::LookupOptions all;
        all.ignoreCase = true;
        std::vector<nearword::Suggestion> want;
        for (const nearword::Match& m : dict.lookup(query, distance, all))
          want.push_back({std::string(m.word), m.freq, m.distance,
                          std::log1p(static_cast<double>(m.freq)) - model->cost(query, m.word)});
        std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
          return x.score != y.score ? x.score > y.score : x.word < y.word;
        });
        if (want.size() > limit) want.resize(limit);
        ASSERT_EQ(got.size(), want.size()) << "seed " << seed << ", query " << query;
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].word, want[i].word)
              << "seed " << seed << ", query " << query << ", " << i;
          ASSERT_EQ(got[i].distance, want[i].distance);
          ASSERT_NEAR(got[i].score, want[i].score, 1e-9);
        }
      }
    }
  }
}

// A query in capitals or with a first capital has its answers recased, and
// two words recased alike (us and US as US) are one suggestion, the better
// kept: the pruned ranking of such queries equals the ranking of every
// candidate, cut to the limit.
TEST(Suggest, RecasedRankingMatchesScoringEveryCandidate) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  const std::string letters = "abcdAB";
  for (const bool utf8 : {false, true}) {
    TempDir dir;
    const nearword::Dictionary dict = randomDictionary(rng, dir, letters, 500, 6, 50, utf8);
    for (int q = 0; q < 300; ++q) {
      std::string query = randomWord(rng, letters, 7);
      for (char& c : query) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (q % 2 == 0) {
        for (char& c : query) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else {
        query[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(query[0])));
      }
      nearword::SuggestOptions options;
      options.maxDistance = 1 + static_cast<int>(rng() % 3);
      const size_t limit = 1 + rng() % 6;
      options.limit = limit;
      const std::vector<nearword::Suggestion> got = dict.suggest(query, options);
      options.limit = 1000000;
      std::vector<nearword::Suggestion> want = dict.suggest(query, options);
      if (want.size() > limit) want.resize(limit);
      ASSERT_EQ(got.size(), want.size()) << "seed " << seed << ", query " << query;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].word, want[i].word) << "seed " << seed << ", query " << query << ", " << i;
        ASSERT_EQ(got[i].freq, want[i].freq);
        ASSERT_EQ(got[i].score, want[i].score);
      }
    }
  }
}

// One model and one dictionary shared by threads that suggest at once: each
// answer is the one a single thread gives (and ThreadSanitizer watches the
// dictionary's first look at its letters, made by whichever thread asks).
TEST(Suggest, ThreadsSharingAModelGetTheAnswersOfOne) {
  TempDir dir;
  const nearword::Dictionary dict = dictionaryOf(
      dir, "basic 90000\nbasically 12000\nbasics 11000\nthe 500\nworld 300\nword 200\n");
  const nearword::ErrorModel model =
      nearword::ErrorModel::learn({{"musicly", "musically"}, {"teh", "the"}, {"wrold", "world"}});
  nearword::SuggestOptions options;
  options.model = &model;
  const std::vector<std::string> words = {"basicly", "teh", "wrold", "wrd", "Teh", "bsaic"};
  std::vector<std::vector<std::string>> expected;
  // Joins word and score into one string, so that a comparison covers the order, the words and the
  // scores to six decimals.
  auto answer = [&](const std::string& w) {
    std::vector<std::string> out;
    for (const nearword::Suggestion& s : dict.suggest(w, options))
      out.push_back(s.word + ' ' + std::to_string(s.score));
    return out;
  };
  {
    // A second dictionary of the same words, so that the first one's letters
    // are first looked at by the threads.
    TempDir other;
    const nearword::Dictionary single = dictionaryOf(
        other, "basic 90000\nbasically 12000\nbasics 11000\nthe 500\nworld 300\nword 200\n");
    for (const std::string& w : words) {
      std::vector<std::string> out;
      for (const nearword::Suggestion& s : single.suggest(w, options))
        out.push_back(s.word + ' ' + std::to_string(s.score));
      expected.push_back(out);
    }
  }
  constexpr int kThreads = 8;
  // One counter per thread, each written by its own thread alone. The element type is int because
  // the elements of a vector<bool> share bytes, and writing them from several threads would be a
  // race.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  // t is captured by value, since the loop goes on changing it while the threads run. Each thread
  // asks for 50 rounds of 6 words, 300 answers, and counts the wrong ones; the expectations wait
  // until the threads are done.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (size_t i = 0; i < words.size(); ++i) wrong[t] += answer(words[i]) != expected[i];
    });
  // The joins make the counters readable here and keep the captured locals alive for as long as a
  // thread uses them.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// "basically", "basic" and "basics" are each two edits from "basicly", so distance cannot decide.
// Frequency favours "basic" by ln(90001 / 12001), about 2.0, which the learned cost of a dropped
// "al" has to outweigh. "basicly" is not among the pairs, so the model must carry over what it saw
// in other words.
TEST(ErrorModels, LearnedModelRanksTheDroppedSyllableFirst) {
  TempDir dir;
  const nearword::Dictionary dict =
      dictionaryOf(dir, "basic 90000\nbasically 12000\nbasics 11000\nmusic 50000\n");
  // Misspellings that drop the "al" of -ically.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"musicly", "musically"},   {"logicly", "logically"},   {"magicly", "magically"},
      {"tragicly", "tragically"}, {"comicly", "comically"},   {"heroicly", "heroically"},
      {"critcal", "critical"},    {"physicly", "physically"}, {"typicly", "typically"}};
  const nearword::ErrorModel learned = nearword::ErrorModel::learn(pairs);
  nearword::SuggestOptions options;
  options.model = &learned;
  // An assertion rather than an expectation, because the next line indexes the first element.
  ASSERT_FALSE(dict.suggest("basicly", options).empty());
  EXPECT_EQ(dict.suggest("basicly", options)[0].word, "basically");
  // The typed word, when the dictionary holds it, is a candidate at the
  // model's cost of no error.
  EXPECT_EQ(dict.suggest("music", options)[0].word, "music");
  EXPECT_EQ(dict.suggest("music", options)[0].distance, 0);
}

TEST(ErrorModels, BuiltinPrefersTheTypingsPeopleMake) {
  const nearword::ErrorModel& m = nearword::ErrorModel::builtin();
  struct Case {
    const char* what;
    const char* typed;
    const char* likelier;
    const char* lessLikely;
  };
  // In the first four cases both candidates are one edit away, a transposition counting as one, so
  // the kind of edit or its letters must decide. In the last, "mat" is two substitutions from
  // "cam", which is why the position is tested again on its own below.
  for (const Case& c : std::vector<Case>{
           {"a neighbouring key", "wprd", "word", "ward"},
           {"a transposition over another letter", "teh", "the", "tea"},
           {"a doubled letter typed once", "leter", "letter", "lever"},
           {"one vowel for another", "bit", "bet", "bpt"},
           {"an edit away from the first letter", "cam", "cat", "mat"},
       })
    EXPECT_LT(m.cost(c.typed, c.likelier), m.cost(c.typed, c.lessLikely))
        << c.what << ": " << c.typed << " for " << c.likelier << " against " << c.lessLikely;
  // The first-letter case is the edit's position, not its letters.
  EXPECT_LT(m.cost("cam", "cat"), m.cost("mat", "cat"));
  // Letters outside a to z cost alike, whatever they are; capitals fold.
  EXPECT_DOUBLE_EQ(m.cost("ж", "д"), m.cost("ж", "щ"));
  EXPECT_DOUBLE_EQ(m.cost("Teh", "the"), m.cost("teh", "the"));
  // The built-in model charges nothing for a word typed right, unlike tinyModel with its noError
  // of 0.25.
  EXPECT_DOUBLE_EQ(m.cost("the", "the"), 0.0);
}

// Each keyboard's model takes its own neighbouring keys as the likelier
// slip, where QWERTY's does not; the QWERTY one is the default; a tag
// gives its language's layout.
TEST(ErrorModels, EachKeyboardKnowsItsNeighbouringKeys) {
  using Keyboard = nearword::ErrorModel::Keyboard;
  const nearword::ErrorModel& qwerty = nearword::ErrorModel::builtin();
  EXPECT_EQ(&qwerty, &nearword::ErrorModel::builtin(Keyboard::Qwerty));
  struct Case {
    Keyboard keyboard;
    const char* typed;
    const char* intended;
  };
  for (const Case& c : std::vector<Case>{
           {Keyboard::Qwertz, "kurt", "kurz"},              // t beside z
           {Keyboard::Qwertz, "f\xC3\xBCr", "f\xC3\xB6r"},  // ü above ö
           {Keyboard::Azerty, "cos", "coq"},                // q beside s
           {Keyboard::Azerty, "came", "cale"},              // m beside l
           {Keyboard::Jcuken, "\xD0\xBC\xD0\xB8\xD1\x82",
            "\xD0\xBC\xD0\xB8\xD1\x80"},  // мит for мир
       }) {
    const nearword::ErrorModel& m = nearword::ErrorModel::builtin(c.keyboard);
    EXPECT_LT(m.cost(c.typed, c.intended), qwerty.cost(c.typed, c.intended))
        << c.typed << " for " << c.intended;
    EXPECT_DOUBLE_EQ(m.cost(c.intended, c.intended), 0.0);
  }
  // QWERTY's own neighbours are no neighbours on AZERTY.
  EXPECT_LT(qwerty.cost("cst", "cat"),
            nearword::ErrorModel::builtin(Keyboard::Azerty).cost("cst", "cat"));
  const std::pair<const char*, Keyboard> tags[] = {
      {"de_DE", Keyboard::Qwertz}, {"de", Keyboard::Qwertz},    {"de-AT", Keyboard::Qwertz},
      {"fr_FR", Keyboard::Azerty}, {"fr", Keyboard::Azerty},    {"fr_CA", Keyboard::Qwerty},
      {"fr_CH", Keyboard::Qwertz}, {"ru_RU", Keyboard::Jcuken}, {"en_US", Keyboard::Qwerty},
      {"es", Keyboard::Qwerty},    {"", Keyboard::Qwerty},      {"cs_CZ", Keyboard::Qwertz},
  };
  for (const auto& [tag, keyboard] : tags)
    EXPECT_EQ(keyboard, nearword::ErrorModel::keyboardOf(tag)) << tag;
}

// The model file of a tiny model: letters a and b, one substitution, one
// replacement.
ErrorCosts tinyModel() {
  // The header costs all differ, so that two fields written in each other's place would show in
  // the bytes. Times 1000 they are whole numbers, so storing them loses nothing.
  ErrorCosts c;
  c.defaults[0] = 1.0f;  // substitute
  c.defaults[1] = 2.0f;  // delete
  c.defaults[2] = 3.0f;  // insert
  c.defaults[3] = 4.0f;  // transpose
  c.firstLetter = 0.5f;
  c.noError = 0.25f;
  c.reset({U'a', U'b'});
  c.set(EditKind::Substitute, 1, 2, 1.25f);                 // a typed as b
  c.replacements.push_back({{1, 2, 0}, {2, 0, 0}, 0.75f});  // ab typed as b
  c.finish();
  return c;
}

std::string tinyModelFile() {
  // The header takes 36 bytes, the alphabet 2 * 4 and the entries 2 * 10, 64 in all. Numbers are
  // stored low byte first: 1.25 becomes 1250 = 0x04E2, written E2 04. An entry holds its kind, six
  // letter bytes, a zero byte and a two-byte cost. A single edit puts its two letters in the first
  // two letter bytes; a replacement uses three for what was meant and three for what was typed.
  const unsigned char bytes[] = {
      'N',  'W',  'E',  'R',  'R',  'M',  'O',  'D',  // magic
      1,    0,    0,    0,                            // version
      0x15, 0xBC, 0x0B, 0xB3,  // CRC-32 of the file, these four bytes as zero
      2,    0,    0,    0,     // letters
      2,    0,    0,    0,     // entries
      0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B, 0xA0, 0x0F,  // defaults: 1000, 2000, 3000, 4000
      0xF4, 0x01, 0xFA, 0x00,                          // first letter 500, no error 250
      'a',  0,    0,    0,    'b',  0,    0,    0,     // the alphabet
      1,    1,    2,    0,    0,    0,    0,    0,    0xE2, 0x04,  // substitute a by b: 1250
      5,    1,    2,    0,    2,    0,    0,    0,    0xEE, 0x02,  // replace ab by b: 750
  };
  // The length is passed because the bytes contain zeros, at the first of which a C string would
  // end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(ModelFile, IsByteExactAndReadsBack) {
  const std::string bytes = modelFileBytes(tinyModel());
  ASSERT_EQ(bytes, tinyModelFile());
  ErrorCosts back;
  std::string error;
  ASSERT_TRUE(readModelFile(bytes, back, error)) << error;
  EXPECT_EQ(modelFileBytes(back), bytes);
  EXPECT_FLOAT_EQ(back.cost(EditKind::Substitute, 1, 2), 1.25f);
  // Costs have a direction: b typed as a was not set and falls back to the default of 1.
  EXPECT_FLOAT_EQ(back.cost(EditKind::Substitute, 2, 1), 1.0f);
  ASSERT_EQ(back.replacements.size(), 1u);
  EXPECT_FLOAT_EQ(back.replacements[0].cost, 0.75f);
}

TEST(ModelFile, RefusesEachFaultWithItsOwnMessage) {
  // Each case changes the fixture, then sets its checksum right, except
  // where the checksum is the fault.
  struct Case {
    // The start of the expected message, not necessarily the whole of it.
    const char* message;
    std::function<void(std::string&)> change;
    bool keepChecksum = false;
  };
  // The returned function copies i and v, which are gone by the time a case is run.
  auto at = [](size_t i, unsigned char v) {
    return [=](std::string& b) { b[i] = static_cast<char>(v); };
  };
  // Offset of the first entry, 44, behind the header and two letters of four bytes; the second
  // entry begins at 54.
  const size_t entries = 36 + 8;
  // The cases also fix the order of the checks. A changed magic or version leaves a stale
  // checksum, yet its own message must come first. A letter count of 255 no longer fits the file's
  // size, yet the count is what gets reported. 'c' at byte 40 still makes a valid alphabet, so the
  // checksum alone can tell, whereas 'a' there repeats letter 0. Copying entry 0 over entry 1
  // shows that equal neighbours are refused, not just descending ones.
  const std::vector<Case> cases = {
      {"file is 35 bytes, shorter than the 36-byte header", [](std::string& b) { b.resize(35); },
       true},
      {"not an error model (no NWERRMOD magic)", at(0, 'X'), true},
      {"version 2 is not 1", at(8, 2), true},
      {"letter count 255 is above 254", at(16, 255)},
      {"entry count 4194305 is above 4194304",
       [](std::string& b) { b[20] = 1, b[21] = 0, b[22] = 0x40, b[23] = 0; }},
      {"file is 63 bytes, its header says 64", [](std::string& b) { b.pop_back(); }},
      {"checksum B30BBC15 does not match the bytes' ", at(40, 'c'), true},
      {"letter 0 is 0000, not a code point above 0", at(36, 0)},
      {"letter 1 (U+0061) is not above the one before", at(40, 'a')},
      {"entry 0: kind 9 is not 1 to 5", at(entries, 9)},
      {"entry 0: letter index 3 is above the letter count 2", at(entries + 2, 3)},
      {"entry 0: byte 7 is not zero", at(entries + 7, 1)},
      {"entry 1: not after the entry before in (kind, letters) order",
       [=](std::string& b) { std::copy_n(b.begin() + entries, 10, b.begin() + entries + 10); }},
      {"entry 1: a replacement with a gap in one side", at(entries + 10 + 6, 1)},
      {"entry 1: a replacement of one letter by one", at(entries + 10 + 2, 0)},
      {"entry 0: a letter substituted with itself", at(entries + 2, 1)},
      {"entry 0: only a deletion or insertion has the start as its context", at(entries + 1, 0)},
      {"entry 0: letter bytes 3 to 6 of an edit of one letter are not zero", at(entries + 4, 1)},
  };
  for (const Case& c : cases) {
    std::string bytes = tinyModelFile();
    c.change(bytes);
    // Without a matching checksum, the faults behind that check would be reported as a checksum
    // error. The sum is taken with its own four bytes as zero, then stored there low byte first:
    // B30BBC15 becomes 15 BC 0B B3.
    if (!c.keepChecksum && bytes.size() >= 36) {
      std::fill(bytes.begin() + 12, bytes.begin() + 16, 0);
      const uint32_t sum = crc32(bytes);
      for (int s = 0; s < 4; ++s)
        bytes[12 + static_cast<size_t>(s)] = static_cast<char>(sum >> (8 * s));
    }
    ErrorCosts costs;
    std::string error;
    EXPECT_FALSE(readModelFile(bytes, costs, error)) << c.message;
    // rfind from position 0 can match at the very start alone, so this asks whether the error
    // begins with the message.
    EXPECT_EQ(error.rfind(c.message, 0), 0u)
        << "want \"" << c.message << "\", got \"" << error << '"';
  }
}

TEST(ModelFile, OpenNamesThePathAndTheFault) {
  TempDir dir;
  writeFile(dir.path("bad.model"), "NWERRMOD");
  try {
    nearword::ErrorModel::open(dir.path("bad.model"));
    FAIL() << "opened";
  } catch (const nearword::Error& e) {
    EXPECT_EQ(e.kind(), nearword::ErrorKind::InvalidErrorModel);
    EXPECT_EQ(exitStatusOf(e.kind()), 3);
    EXPECT_EQ(std::string(e.what()), "Invalid error model: " + dir.path("bad.model") +
                                         ": file is 8 bytes, shorter than the 36-byte header");
  }
  // Nothing there, or a folder: not found, as a dictionary's path is.
  for (const std::string& path : {dir.path("none"), dir.path("")}) {
    try {
      nearword::ErrorModel::open(path);
      FAIL() << "opened";
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::FileNotFound);
      EXPECT_EQ(std::string(e.what()), "File not found: " + path);
    }
  }
  // What save writes, open reads.
  writeFile(dir.path("pairs.tsv"), "teh\tthe\nrecieve\treceive\n");
  const nearword::ErrorModel learned = nearword::ErrorModel::learn(dir.path("pairs.tsv"));
  learned.save(dir.path("m.model"));
  EXPECT_EQ(nearword::ErrorModel::open(dir.path("m.model")).bytes(), learned.bytes());
}

TEST(ErrorModels, LearningIsDeterministicAndRefusesBadLines) {
  TempDir dir;
  const std::string pairs = "teh\tthe\r\nrecieve\treceive\n\n  \nÉcole\tecole\nadress\taddress\n";
  writeFile(dir.path("pairs.tsv"), pairs);
  const std::string once = nearword::ErrorModel::learn(dir.path("pairs.tsv")).bytes();
  EXPECT_EQ(nearword::ErrorModel::learn(dir.path("pairs.tsv")).bytes(), once);
  // The same lines with the CR line ends of old Mac files.
  writeFile(dir.path("cr.tsv"),
            "teh\tthe\rrecieve\treceive\r\r  \rÉcole\tecole\radress\taddress\r");
  EXPECT_EQ(nearword::ErrorModel::learn(dir.path("cr.tsv")).bytes(), once);
  EXPECT_EQ(nearword::ErrorModel::learn(
                {{"teh", "the"}, {"recieve", "receive"}, {"École", "ecole"}, {"adress", "address"}})
                .bytes(),
            once);
  struct Case {
    std::string text;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"teh\tthe\nnotab\n", ":2: has no tab between the misspelling and the correction"},
           {"a\tb\tc\n", ":1: has more than one tab"},
           {"\tthe\n", ":1: has an empty misspelling"},
           {"teh\t\n", ":1: has an empty correction"},
           {"t\xffh\tthe\n", ":1: has a misspelling that is not valid UTF-8"},
           {std::string("teh\tt\0e\n", 8), ":1: has a zero byte in its correction"},
           {std::string(1024, 'a') + "\tb\n", ":1: has a misspelling longer than 1023 bytes"},
       }) {
    writeFile(dir.path("bad.tsv"), c.text);
    try {
      nearword::ErrorModel::learn(dir.path("bad.tsv"));
      FAIL() << "learned from " << c.message;
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::BadPairList);
      EXPECT_EQ(std::string(e.what()), dir.path("bad.tsv") + c.message);
    }
  }
}

TEST(Suggest, KeepCaseGivesTheQueryItsCasing) {
  TempDir dir;
  // Compiled as UTF-8 because of the ß. "us" and "US" are separate entries, which the check on
  // "UZ" below relies on.
  const nearword::Dictionary dict =
      dictionaryOf(dir, "the 1000\nworld 500\nstraße 300\na 900\nus 7\nUS 5\nBerlin 40\n", true);
  struct Case {
    const char* typed;
    const char* first;
  };
  // The casing comes from the typed word and the spelling from the dictionary. All capitals can
  // lengthen a word, as "straße" becomes "STRASSE". Lower or mixed case imposes nothing, so
  // "berlni" still gives "Berlin" with its stored capital.
  for (const Case& c : std::vector<Case>{
           {"Teh", "The"},         // first capital
           {"WROLD", "WORLD"},     // all capitals
           {"STRASE", "STRASSE"},  // ß in capitals is SS
           {"Strase", "Straße"},
           {"strase", "straße"},  // lower case: the dictionary's own spelling
           {"A", "A"},            // a word of one letter
           {"berlni", "Berlin"},
           {"wOrld", "world"},  // mixed: the dictionary's
       }) {
    const std::vector<nearword::Suggestion> got = dict.suggest(c.typed);
    ASSERT_FALSE(got.empty()) << c.typed;
    EXPECT_EQ(got[0].word, c.first) << c.typed;
  }
  // Words that differ only in case, recased alike, are one suggestion.
  const std::vector<nearword::Suggestion> us = dict.suggest("UZ");
  // "UZ" is all capitals, so the stored "us" turns into "US" and meets the stored "US"; the two
  // must come out as one line.
  EXPECT_EQ(std::count_if(us.begin(), us.end(), [](const auto& s) { return s.word == "US"; }), 1);
  nearword::SuggestOptions asStored;
  asStored.keepCase = false;
  // With keepCase off, the capitals of the query still find the word but leave its stored form as
  // it is.
  EXPECT_EQ(dict.suggest("WROLD", asStored)[0].word, "world");
}

}  // namespace
