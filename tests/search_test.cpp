// The walk, the ranking, and the bounded search against brute force.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

TEST(BoundedSearch, MatchesReferenceAndBruteForceOnRandomDictionaries) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; ++round) {
    WordList words;
    const int count = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      std::string w = randomWord(rng, 7, "abcd");
      if (w.empty()) w.push_back('a');
      words.emplace_back(w, static_cast<int32_t>(rng() % 5 == 0 ? 20000000 + rng() % 9 : rng() % 50));
    }
    const std::vector<Node> nodes = compileWords(words);
    for (int qi = 0; qi < 25; ++qi) {
      std::string query = randomWord(rng, 8, "abcde\xe9");
      const int budget = static_cast<int>(rng() % 7) - 1;
      SCOPED_TRACE("query '" + query + "' budget " + std::to_string(budget));
      const auto expected = bruteForce(words, query, budget);
      EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
      if (budget <= 4) {
        EXPECT_EQ(searchLines(levensteinReference, nodes, query, budget), expected);
      }
    }
  }
}

}  // namespace
