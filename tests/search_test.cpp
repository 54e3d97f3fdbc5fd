// The walk, the ranking, and the bounded search against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "matches.h"
#include "search.h"
#include "support.h"

namespace {

// Random words over a small alphabet so that they share prefixes and lie
// close to each other; a few carry bytes the format cannot hold in queries.
std::string randomWord(std::mt19937& rng, int maxLength, const std::string& alphabet) {
  std::uniform_int_distribution<int> len(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string w;
  for (int i = len(rng); i > 0; --i) w.push_back(alphabet[pick(rng)]);
  return w;
}

// The walk of the search makes one item per word it reports, so that the
// ranking has no duplicates to drop: the unranked items have distinct words,
// as many as the answer has lines.
void expectOneItemPerWord(const std::vector<Node>& nodes, const std::string& query, int budget,
                          size_t answerLines) {
  std::vector<ResultItem*> results;
  collectMatches(query.c_str(), nodes.data(), budget, results);
  std::vector<std::string> words;
  for (const ResultItem* r : results) words.emplace_back(r->word);
  for (ResultItem* r : results) delete r;
  std::sort(words.begin(), words.end());
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end()) << "a word made twice";
  EXPECT_EQ(words.size(), answerLines);
}

// Two kinds of random dictionary: over four letters, where words share
// prefixes and nearly every child's letter is one the query holds; and over
// twelve, where most children's letters are not, so that they are searched
// together with one edit left.
TEST(BoundedSearch, MatchesReferenceAndBruteForceOnRandomDictionaries) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  struct Kind {
    const char* letters;
    const char* queryLetters;
    int words;          // at most
    int wordLength;     // at most
    int referenceUpTo;  // the largest budget the reference walk is run with
  };
  const Kind kinds[] = {{"abcd", "abcde\xe9", 60, 7, 4},
                        {"abcdefghijkl", "abcdefghm\xe9", 300, 9, 2}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(std::string("letters ") + kind.letters);
    for (int round = 0; round < 40; ++round) {
      WordList words;
      const int count = 1 + static_cast<int>(rng() % kind.words);
      for (int i = 0; i < count; ++i) {
        std::string w = randomWord(rng, kind.wordLength, kind.letters);
        if (w.empty()) w.push_back('a');
        words.emplace_back(
            w, static_cast<int32_t>(rng() % 5 == 0 ? 20000000 + rng() % 9 : rng() % 50));
      }
      const std::vector<Node> nodes = compileWords(words);
      for (int qi = 0; qi < 25; ++qi) {
        std::string query = randomWord(rng, kind.wordLength + 1, kind.queryLetters);
        const int budget = static_cast<int>(rng() % 7) - 1;
        SCOPED_TRACE("query '" + query + "' budget " + std::to_string(budget));
        const auto expected = bruteForce(words, query, budget);
        EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
        expectOneItemPerWord(nodes, query, budget, expected.size());
        if (budget <= kind.referenceUpTo) {
          EXPECT_EQ(searchLines(levensteinReference, nodes, query, budget), expected);
        }
      }
    }
  }
}

// Words made from the query by a few random edits, so that many lie within
// the budget along paths that leave the query's own after one, two or three
// edits.
TEST(BoundedSearch, MatchesReferenceAndBruteForceOnWordsNearTheQuery) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  const std::string letters = "abcdefghij";
  auto letter = [&]() { return letters[rng() % letters.size()]; };
  for (int round = 0; round < 500; ++round) {
    std::string query(4 + rng() % 8, 'a');
    for (char& c : query) c = letter();
    WordList words;
    for (int i = static_cast<int>(1 + rng() % 30); i > 0; --i) {
      std::string w = query;
      for (int e = static_cast<int>(2 + rng() % 3); e > 0; --e) {
        const size_t at = rng() % (w.size() + 1);
        switch (rng() % 3) {
          case 0:
            if (at < w.size()) w[at] = letter();
            break;
          case 1: w.insert(at, 1, letter()); break;
          default:
            if (at < w.size()) w.erase(at, 1);
            break;
        }
      }
      if (w.empty()) w.push_back('a');
      const bool seen = std::any_of(words.begin(), words.end(),
                                    [&](const auto& entry) { return entry.first == w; });
      if (!seen) words.emplace_back(w, static_cast<int32_t>(1 + rng() % 9));
    }
    const std::vector<Node> nodes = compileWords(words);
    const int budget = 1 + static_cast<int>(rng() % 5);
    SCOPED_TRACE("query '" + query + "' budget " + std::to_string(budget));
    const auto expected = bruteForce(words, query, budget);
    EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
    expectOneItemPerWord(nodes, query, budget, expected.size());
    if (budget <= 3) {
      EXPECT_EQ(searchLines(levensteinReference, nodes, query, budget), expected);
    }
  }
}

// A word that the random tests rarely reach. The path 'iijdejejf' lies
// within 3 edits (one left) of the prefixes of 'iijdfejgcjf' of lengths 7, 8
// and 11, so a child reached by a fourth edit lies within 4 of lengths 7 to
// 9 and 11: two runs. 'iijdejejfhgcjf' lies behind the lower one.
TEST(BoundedSearch, FindsWordsBehindEitherRunOfCells) {
  const WordList words = {
      {"fifddfegcjf", 2}, {"iijdejejfhgcjf", 3}, {"bidfeggcjf", 1}, {"ejdfejgcjf", 9}};
  const std::vector<std::string> expected = {"ejdfejgcjf 9 2", "bidfeggcjf 1 3",
                                             "iijdejejfhgcjf 3 4", "fifddfegcjf 2 4"};
  EXPECT_EQ(bruteForce(words, "iijdfejgcjf", 4), expected);
  EXPECT_EQ(searchLines(levenstein, compileWords(words), "iijdfejgcjf", 4), expected);
}

// Wide groups: short words over 60 letters, so that groups hold up to 61
// records and are searched several records at a time, up to the array's last
// record. The array is copied to storage of exactly its size, so that the
// sanitizer build sees any read past its end.
TEST(BoundedSearch, MatchesReferenceAndBruteForceOnWideGroups) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  std::string alphabet;
  for (char c = 'A'; c <= 'Z'; ++c) alphabet.push_back(c);
  for (char c = 'a'; c <= 'z'; ++c) alphabet.push_back(c);
  alphabet += "0123-'.!";
  for (int round = 0; round < 30; ++round) {
    WordList words;
    const int count = 1 + static_cast<int>(rng() % 400);
    // A narrow alphabet in some rounds, so that the wide groups sit among
    // narrow ones and at the end of the array.
    const std::string letters = round % 3 == 2 ? alphabet.substr(0, 6) : alphabet;
    for (int i = 0; i < count; ++i) {
      std::string w = randomWord(rng, round % 2 == 0 ? 3 : 5, letters);
      if (w.empty()) w.push_back(letters[rng() % letters.size()]);
      words.emplace_back(w, static_cast<int32_t>(rng() % 1000));
    }
    const std::vector<Node> compiled = compileWords(words);
    std::vector<Node> nodes(compiled.begin(), compiled.end());
    nodes.shrink_to_fit();
    for (int qi = 0; qi < 20; ++qi) {
      std::string query = randomWord(rng, 6, letters + "\xe9");
      const int budget = 1 + static_cast<int>(rng() % 3);
      SCOPED_TRACE("query '" + query + "' budget " + std::to_string(budget));
      const auto expected = bruteForce(words, query, budget);
      EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
      EXPECT_EQ(searchLines(levensteinReference, nodes, query, budget), expected);
    }
  }
}

// Long words sharing long prefixes, queries on both sides of 63 bytes (where
// the search changes method), budgets beyond 15, the empty word, and bytes
// of 128 and more: the search against brute force alone, as the reference
// walk would not finish.
TEST(BoundedSearch, MatchesBruteForceOnLongWordsAndLargeBudgets) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  for (int round = 0; round < 12; ++round) {
    const std::string stem = randomWord(rng, 70, "ab");
    WordList words;
    if (round % 3 == 0) words.emplace_back("", 4);
    for (int i = 0; i < 30; ++i)
      words.emplace_back(stem.substr(0, rng() % (stem.size() + 1)) + randomWord(rng, 6, "abc"),
                         static_cast<int32_t>(rng() % 100));
    const std::vector<Node> nodes = compileWords(words);
    for (int qi = 0; qi < 20; ++qi) {
      std::string query = stem.substr(0, rng() % (stem.size() + 1)) + randomWord(rng, 5, "abc\x80");
      static const int kBudgets[] = {-1, 0, 1, 2, 3, 5, 7, 8, 10, 15, 16, 40};
      const int budget = kBudgets[rng() % std::size(kBudgets)];
      SCOPED_TRACE("query '" + query + "' (" + std::to_string(query.size()) + " bytes) budget " +
                   std::to_string(budget));
      const auto expected = bruteForce(words, query, budget);
      EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
      expectOneItemPerWord(nodes, query, budget, expected.size());
    }
  }
}

// The work is bounded by the trie, not by the budget: a budget far beyond
// any word's length finds every word once, at its true distance.
TEST(BoundedSearch, HugeBudgetsFindEveryWordOnce) {
  WordList words;
  for (const char* w : {"a", "ab", "abc", "hello", "help", "yellow", "shell", "zzzzzzzzzzzz"})
    words.emplace_back(w, static_cast<int32_t>(std::strlen(w)));
  const std::vector<Node> nodes = compileWords(words);
  const std::string longWord(300, 'l');
  const struct {
    std::string query;
    int budget;
  } cases[] = {
      {longWord, 30},            // long query, the row table
      {longWord, 2147483647},    // and every word
      {"hello", 30},             // short query beyond the bit-parallel budgets
      {"ab", 2147483647},        // the largest budget
      {"hello", 15},             // a budget past the query's length: the row table
      {"hellohellohelloh", 15},  // the largest bit-parallel budget
      {"hello", 7},              // bit-parallel, though past the query's length
      {"hello", 8},              // from here on past it: the row table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 20) + " budget " + std::to_string(c.budget));
    const auto lines = searchLines(levenstein, nodes, c.query, c.budget);
    EXPECT_EQ(lines, bruteForce(words, c.query, c.budget));
  }
  EXPECT_EQ(searchLines(levenstein, nodes, "ab", 2147483647).size(), words.size());
}

// (word, remaining, freq) of one item.
using Item = std::tuple<std::string, int32_t, int32_t>;

std::vector<Item> itemsOf(const std::vector<ResultItem*>& results) {
  std::vector<Item> items;
  for (const ResultItem* r : results) items.emplace_back(r->word, r->remaining, r->freq);
  return items;
}

// One heap item per (word, remaining, freq), in that order.
std::vector<ResultItem*> itemsFrom(const std::vector<Item>& items) {
  std::vector<ResultItem*> results;
  for (const auto& [word, remaining, freq] : items) {
    auto* item = new ResultItem;
    std::snprintf(item->word, sizeof item->word, "%s", word.c_str());
    item->remaining = remaining;
    item->freq = freq;
    results.push_back(item);
  }
  return results;
}

void freeAll(std::vector<ResultItem*>& results) {
  for (ResultItem* r : results) delete r;
  results.clear();
}

// The first phase of the search: the walk from every record of the root's
// group, items in the order the walk appends them.
std::vector<ResultItem*> walk(const std::vector<Node>& nodes, const std::string& query,
                              int budget) {
  std::vector<ResultItem*> results;
  char buffer[kMaxWordLength + 1];
  const Node* root = nodes.data();
  if (valueOf(root) == 0) return results;
  for (const Node* r = childGroup(root);; ++r) {
    levenstein_(query.c_str(), r, budget, buffer, 0, results);
    if (isLast(r)) break;
  }
  return results;
}

TEST(Walk, AppendsOneItemPerSequenceOfStepsInWalkOrder) {
  const WordList ab = {{"ab", 7}};
  const WordList escapes = {
      {"to", 16777214}, {"tea", 16777215}, {"ten", 20000000}, {"tie", 2147483647}};
  const struct {
    const char* what;
    WordList words;
    std::string query;
    int budget;
    std::vector<Item> items;
  } cases[] = {
      {"substitution, then insertion+deletion, then deletion+insertion",
       ab,
       "ax",
       2,
       {{"ab", 1, 7}, {"ab", 0, 7}, {"ab", 0, 7}}},
      {"transposition", ab, "ba", 1, {{"ab", 0, 7}}},
      {"the query word itself, once, budget 0", ab, "ab", 0, {{"ab", 0, 7}}},
      {"the query word itself, once, budget 3", ab, "ab", 3, {{"ab", 3, 7}}},
      {"the query word itself, once, negative budget", ab, "ab", -1, {{"ab", -1, 7}}},
      {"no edit with budget 0", ab, "ax", 0, {}},
      {"no edit with a negative budget", ab, "ax", -1, {}},
      {"empty query: words of at most b letters, by insertions",
       {{"ab", 7}, {"a", 3}},
       "",
       2,
       {{"ab", 0, 7}, {"a", 1, 3}}},
      {"a surplus query byte is dropped at the end of the word", ab, "abb", 1, {{"ab", 0, 7}}},
      {"insertion of the first letter", ab, "b", 1, {{"ab", 0, 7}}},
      {"a byte of 128 or more equals no letter: substitution", ab, "a\xE9", 1, {{"ab", 0, 7}}},
      {"a byte of 128 or more equals no letter: budget 0", ab, "a\xE9", 0, {}},
      {"transposed letters are not edited again: ca to abc costs 3", {{"abc", 1}}, "ca", 2, {}},
      {"ca to abc within 3, five ways",
       {{"abc", 1}},
       "ca",
       3,
       {{"abc", 0, 1}, {"abc", 0, 1}, {"abc", 0, 1}, {"abc", 0, 1}, {"abc", 0, 1}}},
      {"transposition of t and a; act at 2, cart at 3",
       {{"cat", 120}, {"cart", 7}, {"act", 5}},
       "cta",
       1,
       {{"cat", 0, 120}}},
      {"largest inline frequency", escapes, "to", 0, {{"to", 0, 16777214}}},
      {"smallest escaped frequency", escapes, "tea", 0, {{"tea", 0, 16777215}}},
      {"escaped frequency", escapes, "ten", 0, {{"ten", 0, 20000000}}},
      {"largest frequency", escapes, "tie", 0, {{"tie", 0, 2147483647}}},
      {"no words, empty query", {}, "", 3, {}},
      {"no words, budget 0", {}, "a", 0, {}},
      {"no words, budget 2", {}, "ab", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Node> nodes = compileWords(c.words);
    std::vector<ResultItem*> results = walk(nodes, c.query, c.budget);
    EXPECT_EQ(itemsOf(results), c.items);

    // Ranked, the walk's items are the answer of both searches.
    rankResults(results);
    std::vector<std::string> ranked;
    for (ResultItem* r : results)
      ranked.push_back(matchLine(r->word, r->freq, c.budget - r->remaining));
    freeAll(results);
    EXPECT_EQ(searchLines(levensteinReference, nodes, c.query, c.budget), ranked);
    EXPECT_EQ(searchLines(levenstein, nodes, c.query, c.budget), ranked);
  }
}

TEST(Ranking, KeepsTheBestItemOfEachWordInDistanceFrequencyWordOrder) {
  const struct {
    const char* what;
    std::vector<Item> in;
    std::vector<Item> out;
  } cases[] = {
      {"an empty list stays empty", {}, {}},
      {"one item is unchanged", {{"cat", 1, 5}}, {{"cat", 1, 5}}},
      {"all items of one word: the one with the most budget left",
       {{"cat", 0, 5}, {"cat", 2, 5}, {"cat", 1, 5}, {"cat", 2, 5}, {"cat", -1, 5}},
       {{"cat", 2, 5}}},
      {"same distance and frequency: uppercase before lowercase",
       {{"cat", 1, 5}, {"Cat", 1, 5}},
       {{"Cat", 1, 5}, {"cat", 1, 5}}},
      {"same distance and frequency: a prefix first",
       {{"card", 1, 5}, {"car", 1, 5}},
       {{"car", 1, 5}, {"card", 1, 5}}},
      {"same distance and frequency: bytes compare unsigned",
       {{"\xE9", 1, 5}, {"z", 1, 5}},
       {{"z", 1, 5}, {"\xE9", 1, 5}}},
      {"same distance: the greater frequency first, whatever the word",
       {{"apple", 1, 3}, {"zebra", 1, 90}, {"mango", 1, -2}},
       {{"zebra", 1, 90}, {"apple", 1, 3}, {"mango", 1, -2}}},
      {"smaller distance first, whatever the frequency",
       {{"rare", 2, 1}, {"common", 1, 1000}},
       {{"rare", 2, 1}, {"common", 1, 1000}}},
      {"reached at distance 2 and at distance 1: listed once, at 1",
       {{"cat", 0, 4}, {"dog", 1, 2}, {"cat", 1, 4}},
       {{"cat", 1, 4}, {"dog", 1, 2}}},
      {"equal items: one is kept", {{"cat", 1, 4}, {"cat", 1, 4}, {"cat", 1, 4}}, {{"cat", 1, 4}}},
      {"many words, many duplicates",
       {{"b", 0, 1}, {"a", 1, 2}, {"c", 1, 2}, {"b", 2, 1}, {"a", 0, 2}, {"d", 2, 7}, {"c", 1, 2}},
       {{"d", 2, 7}, {"b", 2, 1}, {"a", 1, 2}, {"c", 1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ResultItem*> results = itemsFrom(c.in);
    // The dropped items are freed by the ranking (the leak checker of the
    // sanitizer build holds it to that); the kept ones are freed here.
    rankResults(results);
    EXPECT_EQ(itemsOf(results), c.out);
    freeAll(results);
  }
}

// Lists long enough for the sorts' merge passes, in memory
// order and shuffled, with many items per word and many ties of distance and
// frequency: the ranking must agree with a plain model of its outcome (best
// item per word; then distance, frequency, word).
TEST(Ranking, LongListsAgreeWithAPlainModel) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  for (const size_t length : {size_t{33}, size_t{100}, size_t{5000}, size_t{40000}}) {
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (shuffled ? " items, shuffled" : " items"));
      std::vector<Item> in;
      std::uniform_int_distribution<int> letter('a', 'f'), size(1, 6), remaining(-1, 3);
      for (size_t i = 0; i < length; ++i) {
        std::string word;
        for (int k = size(rng); k > 0; --k) word.push_back(static_cast<char>(letter(rng)));
        // Items of one word share their frequency, as those of a walk do.
        const auto freq = static_cast<int32_t>(std::hash<std::string>{}(word) % 5);
        in.emplace_back(word, remaining(rng), freq);
      }
      std::vector<ResultItem*> results = itemsFrom(in);
      if (shuffled) std::shuffle(results.begin(), results.end(), rng);

      // The model: the most budget left of each word, then one sort by the
      // whole key.
      std::map<std::string, Item> best;
      for (const Item& item : in) {
        auto [at, fresh] = best.emplace(std::get<0>(item), item);
        if (!fresh && std::get<1>(item) > std::get<1>(at->second)) at->second = item;
      }
      std::vector<Item> expected;
      for (const auto& [word, item] : best) expected.push_back(item);
      std::sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) {
        if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
        if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
        return std::strcmp(std::get<0>(a).c_str(), std::get<0>(b).c_str()) < 0;
      });

      rankResults(results);
      EXPECT_EQ(itemsOf(results), expected);
      freeAll(results);
    }
  }
}

// rankMatches on answers of many words, unique as an engine gives them:
// in word order (as the banded table finds a whole dictionary, which takes
// the stable sort by frequency alone) and shuffled, with ties of distance
// and frequency, whole and cut to a limit, against one sort by the key.
TEST(Ranking, LargeAnswersRankByDistanceFrequencyAndWord) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  std::set<std::string> unique;
  while (unique.size() < 12000) {
    std::string word;
    for (int k = 1 + static_cast<int>(rng() % 12); k > 0; --k)
      word.push_back(static_cast<char>('a' + rng() % 3));
    unique.insert(word);
  }
  for (const bool shuffled : {false, true}) {
    for (const int distances : {1, 3}) {
      SCOPED_TRACE(std::string(shuffled ? "shuffled" : "in word order") + ", " +
                   std::to_string(distances) + " distances");
      std::vector<std::string> words(unique.begin(), unique.end());
      if (shuffled) std::shuffle(words.begin(), words.end(), rng);
      nearword::MatchStore store;
      for (const std::string& w : words) {
        // Frequencies of both 16-bit halves, with ties, and about and
        // beyond 2^31 - 1 (which the UTF-8 format holds).
        const auto draw = [&](unsigned n) { return static_cast<int64_t>(rng() % n); };
        const int64_t kind = draw(8);
        const int64_t freq = kind < 2    ? draw(3) << 20
                             : kind == 2 ? 0x7FFFFFFE + draw(2) + (draw(3) << 33)
                                         : draw(7);
        store.entries.push_back({store.words.size(), w.size(), freq,
                                 static_cast<int32_t>(rng() % static_cast<unsigned>(distances))});
        store.words += w;
      }
      std::vector<std::tuple<int32_t, int64_t, std::string>> expected;
      for (const nearword::MatchEntry& e : store.entries)
        expected.emplace_back(e.distance, -e.freq, store.words.substr(e.offset, e.length));
      std::sort(expected.begin(), expected.end());
      for (const size_t limit : {size_t{5}, size_t{9000}, store.entries.size()}) {
        std::vector<nearword::MatchEntry> entries = store.entries;
        rankMatches(store.words, entries, limit);
        ASSERT_EQ(std::min(limit, expected.size()), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
          const nearword::MatchEntry& e = entries[i];
          ASSERT_EQ(expected[i],
                    std::make_tuple(e.distance, -e.freq, store.words.substr(e.offset, e.length)))
              << "rank " << i << " of " << limit;
        }
      }
    }
  }
}

}  // namespace
