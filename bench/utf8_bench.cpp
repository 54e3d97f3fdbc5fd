// The UTF-8 format's speed against the first format's (docs/utf8.md):
// misspellings made from a list's own words by one or two random edits of
// characters, with a fixed seed, looked up at distances 1 to 3; and the
// compile speed with --utf8 on the largest list.
//
//   nearword-utf8-bench [DATA_DIR [DISTANCE [ROUNDS]]]
//
// With a DISTANCE, only the lookups at that distance are run, each query
// ROUNDS times (1 unless given), and no compile: for a profile of one
// distance.
// Each lookup (walk and ranking) is timed on its own with the steady clock;
// queries per second is queries over summed time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nearword/nearword.h>

#include "bench.h"
#include "utf8_text.h"

using namespace nearword::detail;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> wordsOf(const std::string& list) {
  std::ifstream in(list);
  std::vector<std::string> words;
  std::string word, freq;
  while (in >> word >> freq) words.push_back(word);
  return words;
}

std::vector<char32_t> lettersOf(const std::string& word) {
  std::vector<char32_t> letters;
  queryLetters(word, letters);
  return letters;
}

bool isAscii(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// `count` misspellings: a word of the list, then one or two edits
// (substitution, insertion, deletion, transposition), each of one character;
// new characters are drawn from the letters of the list.
std::vector<std::string> misspellings(const std::vector<std::string>& words, size_t count,
                                      unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<char32_t> alphabet;
  for (size_t i = 0; i < words.size(); i += 97)
    for (const char32_t c : lettersOf(words[i])) alphabet.push_back(c);
  std::vector<std::string> queries;
  while (queries.size() < count) {
    std::vector<char32_t> q = lettersOf(words[rng() % words.size()]);
    const int edits = 1 + static_cast<int>(rng() % 2);
    for (int e = 0; e < edits; ++e) {
      const size_t at = q.empty() ? 0 : rng() % q.size();
      const char32_t c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0:
          if (q.size() > 1) q.erase(q.begin() + static_cast<long>(at));
          break;
        case 1: q.insert(q.begin() + static_cast<long>(at), c); break;
        case 2:
          if (!q.empty()) q[at] = c;
          break;
        default:
          if (at + 1 < q.size()) std::swap(q[at], q[at + 1]);
          break;
      }
    }
    std::string s;
    for (const char32_t c : q) appendUtf8(s, c);
    queries.push_back(s);
  }
  return queries;
}

double queriesPerSecond(const nearword::Dictionary& d, const std::vector<std::string>& queries,
                        int distance, int rounds) {
  double seconds = 0;
  size_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& q : queries) {
      const auto start = Clock::now();
      const nearword::Matches m = d.lookup(q, distance);
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      sink += m.size();
    }
  }
  if (sink == 0) std::fprintf(stderr, "no matches at all\n");
  return static_cast<double>(queries.size()) * rounds / seconds;
}

std::string compileTo(const std::string& list, const std::string& dict, bool utf8,
                      bool quiet = true) {
  nearword::CompileOptions o;
  o.utf8 = utf8;
  o.clamp = true;
  const nearword::CompileSummary s = nearword::compile(list, dict, o);
  if (!quiet) std::printf("  %s: %ld words stored\n", dict.c_str(), s.wordsStored);
  return dict;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : dataFolder(NEARWORD_DATA_DEFAULT);
  const int only = argc > 2 ? std::atoi(argv[2]) : 0;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const std::string work = std::filesystem::temp_directory_path() / "nearword-utf8-bench";
  std::filesystem::create_directories(work);
  constexpr unsigned kSeed = 24;
  constexpr size_t kQueries = 5000;

  const std::string de = data + "/de-100k.txt", ru = data + "/ru-100k.txt";
  const std::vector<std::string> deWords = wordsOf(de), ruWords = wordsOf(ru);
  // The German list without its non-ASCII words, for the first format.
  {
    std::ifstream in(de);
    std::ofstream out(work + "/de-ascii.txt");
    std::string w, f;
    while (in >> w >> f)
      if (isAscii(w)) out << w << ' ' << f << '\n';
  }
  const nearword::Dictionary deUtf8 =
      nearword::Dictionary::open(compileTo(de, work + "/de.u8", true));
  const nearword::Dictionary deFirst =
      nearword::Dictionary::open(compileTo(work + "/de-ascii.txt", work + "/de-ascii.bin", false));
  // The same ASCII words in the UTF-8 format: the two formats on the same
  // trie.
  const nearword::Dictionary deAsciiUtf8 =
      nearword::Dictionary::open(compileTo(work + "/de-ascii.txt", work + "/de-ascii.u8", true));
  const nearword::Dictionary ruUtf8 =
      nearword::Dictionary::open(compileTo(ru, work + "/ru.u8", true));

  const std::vector<std::string> deQueries = misspellings(deWords, kQueries, kSeed);
  std::vector<std::string> deAscii;
  for (const std::string& q : deQueries)
    if (isAscii(q)) deAscii.push_back(q);
  const std::vector<std::string> ruQueries = misspellings(ruWords, kQueries, kSeed);
  std::printf("queries: de %zu (ASCII %zu), ru %zu; seed %u\n", deQueries.size(), deAscii.size(),
              ruQueries.size(), kSeed);
  std::printf(
      "| d | de --utf8, all | de --utf8, ASCII | de first format, ASCII | ratio all/first | ratio "
      "ASCII/first | ASCII words --utf8 | ratio same words | ru --utf8 | ratio ru/de |\n");
  std::printf("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (int d = 1; d <= 3; ++d) {
    if (only != 0 && d != only) continue;
    const double all = queriesPerSecond(deUtf8, deQueries, d, rounds);
    const double ascii = queriesPerSecond(deUtf8, deAscii, d, rounds);
    const double first = queriesPerSecond(deFirst, deAscii, d, rounds);
    const double same = queriesPerSecond(deAsciiUtf8, deAscii, d, rounds);
    const double rus = queriesPerSecond(ruUtf8, ruQueries, d, rounds);
    std::printf("| %d | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f | %.2f | %.0f | %.2f |\n", d, all,
                ascii, first, all / first, ascii / first, same, same / first, rus, rus / all);
    std::fflush(stdout);
  }

  if (only != 0) {
    std::filesystem::remove_all(work);
    return 0;
  }
  // Compile speed on the largest list.
  std::string largest;
  uintmax_t size = 0;
  for (const auto& e : std::filesystem::directory_iterator(data))
    if (e.path().extension() == ".txt" && e.file_size() > size) {
      size = e.file_size();
      largest = e.path().string();
    }
  for (const bool utf8 : {true, false}) {
    nearword::CompileOptions o;
    o.utf8 = utf8;
    o.clamp = true;
    const auto start = Clock::now();
    const nearword::CompileSummary s = nearword::compile(largest, work + "/largest.dict", o);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("compile%s %s: %ld words read in %.2f s, %.0f words/s\n", utf8 ? " --utf8" : "",
                largest.c_str(), s.wordsRead, seconds, static_cast<double>(s.wordsRead) / seconds);
  }
  std::filesystem::remove_all(work);
  return 0;
}
