// Suggestions against lookups: queries per second of suggest(word, limit 5,
// distance 2) with the built-in and a learned model, beside lookup(word, 2),
// on the public misspellings with the English list, in the same run; and the
// time to learn a model from the whole file of pairs.
//
//   nearword-suggest-bench [DATA_DIR] [--rounds N]
//
// Each round times every query once in each way, the ways taking turns, so
// that a drift of the machine's speed falls on all of them alike; the
// figure of each way is its best round.
#include <nearword/nearword.h>

#include "bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = dataFolder(NEARWORD_DATA_DEFAULT);
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!a.empty() && a[0] != '-') {
      data = a;
    } else {
      std::fprintf(stderr, "Usage: %s [DATA_DIR] [--rounds N]\n", argv[0]);
      return 1;
    }
  }
  const std::string list = data + "/frequency_dictionary_en_82_765.txt";
  const std::string pairsPath = data + "/queries-public.tsv";
  std::ifstream pairs(pairsPath);
  if (!pairs || !std::ifstream(list)) {
    std::fprintf(stderr, "%s: needs %s and %s\n", argv[0], list.c_str(), pairsPath.c_str());
    return 2;
  }
  std::vector<std::string> words;
  for (std::string line; std::getline(pairs, line);)
    if (const size_t tab = line.find('\t'); tab != std::string::npos)
      words.push_back(line.substr(0, tab));

  try {
    const std::string dictPath = std::string(NEARWORD_WORK_DIR) + "/suggest-en.dict";
    nearword::CompileOptions options;
    options.clamp = true;
    nearword::compile(list, dictPath, options);
    const nearword::Dictionary dict = nearword::Dictionary::open(dictPath);

    double learnBest = 1e300;
    std::string learnedBytes;
    for (int r = 0; r < 3; ++r) {
      const auto start = Clock::now();
      const nearword::ErrorModel model = nearword::ErrorModel::learn(pairsPath);
      learnBest = std::min(learnBest, seconds(start));
      learnedBytes = model.bytes();
    }
    const nearword::ErrorModel learned = nearword::ErrorModel::learn(pairsPath);

    nearword::SuggestOptions builtinOptions;  // limit 5, distance 2
    nearword::SuggestOptions learnedOptions;
    learnedOptions.model = &learned;
    double best[3] = {1e300, 1e300, 1e300};
    size_t sink = 0;  // keeps the answers from being optimised away
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      for (const std::string& w : words) sink += dict.lookup(w, 2).size();
      best[0] = std::min(best[0], seconds(start));
      start = Clock::now();
      for (const std::string& w : words) sink += dict.suggest(w, builtinOptions).size();
      best[1] = std::min(best[1], seconds(start));
      start = Clock::now();
      for (const std::string& w : words) sink += dict.suggest(w, learnedOptions).size();
      best[2] = std::min(best[2], seconds(start));
    }
    const double n = static_cast<double>(words.size());
    std::printf(
        "%zu queries (queries-public.tsv), %zu words (frequency_dictionary_en_82_765.txt), "
        "best of %d rounds, one thread\n\n",
        words.size(), dict.size(), rounds);
    std::printf("| way | queries/s | against lookup |\n|---|---:|---:|\n");
    const char* names[3] = {"lookup(word, 2)", "suggest, limit 5, distance 2, built-in model",
                            "suggest, limit 5, distance 2, learned model"};
    for (int k = 0; k < 3; ++k)
      std::printf("| %s | %.0f | %.2f |\n", names[k], n / best[k], best[0] / best[k]);
    std::printf("\nLearning from all %zu pairs: %.3f s (best of 3); the model file: %zu bytes.\n",
                words.size(), learnBest, learnedBytes.size());
    if (sink == 0) std::printf("(no answers)\n");
  } catch (const nearword::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}
