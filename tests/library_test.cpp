// The C++ library as a program uses it: Dictionary::open and lookup held
// against the reference walk and a brute-force scan, the limit against the
// full answer, lookups from many threads at once, and compile() with its
// summary and its errors.
#include <gtest/gtest.h>

#include <nearword/nearword.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "support.h"

namespace {

// "word freq distance" for each match, in order.
std::vector<std::string> linesOf(const nearword::Matches& matches) {
  // The lines carry word, frequency and distance in ranked order, so comparing two of these
  // vectors checks content and order at once.
  std::vector<std::string> lines;
  // matchLine takes a C string, so the word is copied into a std::string first; that temporary
  // lives until the push_back is done, which keeps the pointer valid for the call.
  for (const nearword::Match& m : matches)
    lines.push_back(matchLine(std::string(m.word).c_str(), m.freq, m.distance));
  return lines;
}

// Lengths run from 0 to maxLength inclusive, so the empty word can come up: with maxLength 6 the
// draw is rng() % 7. The generator is advanced once for the length and once for each letter, so
// adding or dropping a call shifts every later draw of a seeded test.
std::string randomWord(std::mt19937& rng, int maxLength, const std::string& letters) {
  std::string w(rng() % static_cast<unsigned>(maxLength + 1), ' ');
  // Letters are picked byte by byte. A string with a multi-byte UTF-8 letter in it is therefore
  // cut into its bytes, each drawn on its own.
  for (char& c : w) c = letters[rng() % letters.size()];
  return w;
}

// A word list of `count` random words, compiled and opened as a file.
struct Fixture {
  // The order of these three members matters. They are initialised as declared, and opening the
  // dictionary needs both the words and the folder; they are destroyed in reverse, so the
  // dictionary goes before the folder its file lies in.
  WordList words;
  TempDir dir;
  nearword::Dictionary dictionary;

  Fixture(std::mt19937& rng, int count, int maxLength, const std::string& letters)
      : words(makeWords(rng, count, maxLength, letters)), dictionary(open(words, dir)) {}

  // Repeated words are left in on purpose of coverage: 200 draws of up to 6 letters from "ab" have
  // only 126 non-empty words plus "x" to choose from. About one word in four gets a frequency of
  // 20000000 to 20000002, the others 0 to 5.
  static WordList makeWords(std::mt19937& rng, int count, int maxLength,
                            const std::string& letters) {
    WordList words;
    for (int i = 0; i < count; ++i) {
      std::string w = randomWord(rng, maxLength, letters);
      // "x" is in none of the alphabets the tests hand to Fixture, so it stands apart from the
      // drawn words and can only be reached by an edit or by a query that holds it.
      if (w.empty()) w = "x";
      // Frequencies from a small range, so that ties fall to the word.
      words.emplace_back(w,
                         static_cast<int32_t>(rng() % 4 == 0 ? 20000000 + rng() % 3 : rng() % 6));
    }
    return words;
  }
  // Builds the file by hand from compileWords instead of calling nearword::compile, so the lookup
  // tests do not depend on the library's own compiler. It is static because it runs in the
  // initialiser list, before the dictionary exists.
  static nearword::Dictionary open(const WordList& words, const TempDir& dir) {
    std::string bytes;
    const std::vector<Node> nodes = compileWords(words);
    const int32_t count = static_cast<int32_t>(nodes.size());
    // The file is a 4-byte record count followed by the raw Node array, both in the machine's own
    // byte order. The count is what records() is later held against.
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    bytes.append(reinterpret_cast<const char*>(nodes.data()), nodes.size() * sizeof(Node));
    writeFile(dir.path("dict.bin"), bytes);
    return nearword::Dictionary::open(dir.path("dict.bin"));
  }
};

// Each lookup is checked against two independent answers: a scan over the plain word list and, for
// small budgets, a reference walk over the compiled nodes. That makes 60 queries times 8 budgets,
// 480 pairs for each kind of dictionary, every one asked once in full and once with a limit.
TEST(Library, LookupMatchesReferenceAndBruteForce) {
  const unsigned seed = testSeed();
  // The trace puts the seed into each failure message. Words, queries, budgets and limits all come
  // from the one generator below, so the seed is enough to get the same run again.
  SCOPED_TRACE("NEARWORD_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // In the first two kinds queryLetters holds one letter more than letters ('c' and 'z'), so
  // queries contain letters that no word of the list has and that must cost an edit.
  struct Kind {
    int words, maxLength;
    const char* letters;
    const char* queryLetters;
  } kinds[] = {
      {200, 6, "ab", "abc"},  // few letters: long shared paths, many ties
      {400, 9, "abcdefgh", "abcdefghz"},
      {60, 70, "ab", "ab"},  // words past the bit-parallel rows' 63 letters
  };
  for (const Kind& kind : kinds) {
    Fixture f(rng, kind.words, kind.maxLength, kind.letters);
    // The reference walk needs the nodes in memory. They are compiled from the same words as the
    // file, so their number must equal the count in the file's header.
    const std::vector<Node> nodes = compileWords(f.words);
    EXPECT_EQ(f.dictionary.records(), nodes.size());
    BruteForceScan scan(f.words);
    for (int q = 0; q < 60; ++q) {
      // A query may be one letter longer than the longest possible word: up to 71 letters in the
      // last kind, past the 63 that the bit-parallel rows take.
      const std::string query = randomWord(rng, kind.maxLength + 1, kind.queryLetters);
      // Budgets from below 0 to beyond every word's length, where the
      // answer is the whole dictionary.
      const int budgets[] = {-1,  0, 1, 2, 3, static_cast<int>(rng() % 12), kind.maxLength + 3,
                             1000};
      for (const int budget : budgets) {
        SCOPED_TRACE("query \"" + query + "\" budget " + std::to_string(budget));
        const std::vector<std::string> got = linesOf(f.dictionary.lookup(query, budget));
        EXPECT_EQ(scan.lines(query, budget), got);
        // The reference walk is held to budgets of 3 or less, which includes -1 and a random
        // budget that happens to be small; above that the scan alone decides.
        if (budget <= 3) {
          EXPECT_EQ(searchLines(levensteinReference, nodes, query, budget), got);
        }
        // The first K of the ranked answer, whatever K is.
        const size_t k = got.empty() ? 0 : rng() % (got.size() + 2);
        // For a non-empty answer k runs from 0 to one more than its size: 3 matches give 0 to 4.
        // The min keeps the end iterator inside the vector when k is beyond it; the lookup itself
        // gets the k as drawn.
        const std::vector<std::string> first(got.begin(), got.begin() + std::min(k, got.size()));
        EXPECT_EQ(first, linesOf(f.dictionary.lookup(query, budget, k)));
      }
    }
  }
}

TEST(Library, WordsAreBytesUpToTheFirstZero) {
  // A fixed seed is enough here, since the test is about how the query's bytes are read and not
  // about which words the list holds.
  std::mt19937 rng(1);
  Fixture f(rng, 50, 5, "ab");
  // The length must be given: the seven bytes are 'a', 'b', zero and four 'z'. Built from the
  // literal alone the string would end at the zero, and the two lookups below would get the same
  // argument.
  const std::string withZero("ab\0zzzz", 7);
  EXPECT_EQ(linesOf(f.dictionary.lookup("ab", 1)), linesOf(f.dictionary.lookup(withZero, 1)));
  // 1023 bytes is the longest query a lookup takes; the next test shows 1024 being refused.
  EXPECT_NO_THROW(f.dictionary.lookup(std::string(1023, 'a'), 1));
}

// Arguments outside what a call takes, through every call of the public
// API: each call answers, or throws nearword::Error ArgumentOutOfRange;
// nothing else leaves the library.
TEST(Library, OutOfRangeArgumentsThrowOnlyError) {
  std::mt19937 rng(2);
  Fixture f(rng, 50, 5, "ab");
  const nearword::Dictionary& d = f.dictionary;
  // One byte over the longest word allowed, so each call that gets it as a single word meets the
  // limit exactly where it begins.
  const std::string longWord(1024, 'a');
  nearword::LookupOptions options;
  options.limit = 0;
  options.ignoreCase = options.ignoreAccents = true;
  nearword::SuggestOptions suggest;
  // INT_MAX and the largest size_t are the values at which adding even 1 inside the library would
  // overflow or wrap, so a call that sizes something from them would show it here.
  suggest.maxDistance = INT_MAX;
  suggest.limit = static_cast<size_t>(-1);
  nearword::CorrectOptions correct;
  correct.maxDistance = -5;
  correct.margin = -1e300;
  correct.alternatives = static_cast<size_t>(-1);
  // The lambdas capture by reference; the options and longWord they use are locals of this test
  // and outlive the loop that runs them. The names serve only to tell which call failed.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"lookup, a word over the limit", [&] { d.lookup(longWord, 1); }},
      {"lookup with options, a word over the limit", [&] { d.lookup(longWord, INT_MIN, options); }},
      {"lookup, the largest distance", [&] { d.lookup("ab", INT_MAX, options); }},
      {"lookup, a negative limit's size_t", [&] { d.lookup("ab", 2, static_cast<size_t>(-1)); }},
      {"contains, a word over the limit", [&] { d.contains(longWord, options); }},
      {"frequency, a word over the limit", [&] { d.frequency(longWord); }},
      {"suggest, a word over the limit", [&] { d.suggest(longWord, suggest); }},
      {"suggest, the largest distance", [&] { d.suggest("ab", suggest); }},
      {"segment, the largest distance", [&] { d.segment("abab" + longWord, INT_MAX); }},
      {"correct, a megabyte of one word", [&] { d.correct(std::string(1 << 20, 'b'), correct); }},
      {"correct, out-of-range options", [&] { d.correct("ab ba abb " + longWord, correct); }},
  };
  // Returning normally and throwing the right kind of Error both pass. Handlers are tried in
  // order, so an Error is judged by its kind first and the general handler reports whatever other
  // standard exception came out, with its type name.
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    try {
      call();
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::ArgumentOutOfRange) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw " << typeid(e).name() << ": " << e.what();
    }
  }
  // The loop above would also accept an answer for the long word, so the throw itself is required
  // here, together with its exact text.
  try {
    d.lookup(longWord, 1);
    ADD_FAILURE() << "a word of 1024 bytes was looked up";
  } catch (const nearword::Error& e) {
    EXPECT_EQ(std::string(e.what()), "nearword: a query word has at most 1023 bytes");
  }
}

// Many threads share one dictionary, each with its own lookups: every
// answer is the one a single thread gives (and ThreadSanitizer watches).
TEST(Library, ThreadsSharingADictionaryGetTheAnswersOfOne) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("NEARWORD_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // The words use 'a' to 'j' while the queries below add 'k', so some lookups have to spend an
  // edit on a letter that is nowhere in the dictionary.
  Fixture f(rng, 3000, 8, "abcdefghij");
  std::vector<std::string> queries;
  for (int i = 0; i < 200; ++i) queries.push_back(randomWord(rng, 8, "abcdefghijk"));
  std::vector<std::vector<std::string>> expected;
  // The expected answers are worked out before any thread starts. From then on queries and
  // expected are only read, so the threads need no lock for them.
  for (const std::string& q : queries) expected.push_back(linesOf(f.dictionary.lookup(q, 2)));
  constexpr int kThreads = 8;
  // Each thread counts in its own element, and separate elements of a vector<int> may be written
  // at the same time without a race. A vector<bool> would not do, as it packs its elements
  // together.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it while the threads run; everything
  // else is captured by reference and outlives the join.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < queries.size(); ++i) {
        // 7 has no factor in common with 200, so each thread goes through all the queries exactly
        // once, from a start of its own: thread 1 takes 31, 38, 45 and so on, and at i = 25 wraps
        // to 206 % 200 = 6. At any moment the threads are thus mostly on different queries.
        const size_t q = (i * 7 + static_cast<size_t>(t) * 31) % queries.size();
        if (linesOf(f.dictionary.lookup(queries[q], 2)) != expected[q]) ++wrong[t];
      }
    });
  // All threads must be joined before the counters are read, and a std::thread destroyed while
  // still joinable ends the program.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

TEST(Library, DictionaryMovesAndCounts) {
  TempDir dir;
  writeFile(dir.path("words.txt"), "to 40\ntea 12\nten 30\ni 70\nin 55\ninn 3\n");
  nearword::compile(dir.path("words.txt"), dir.path("dict.bin"));
  nearword::Dictionary a = nearword::Dictionary::open(dir.path("dict.bin"));
  EXPECT_EQ(6u, a.size());
  EXPECT_EQ(15u, a.records());
  // From here on only b is used; its answers show that a move carries over all that a lookup
  // needs.
  nearword::Dictionary b = std::move(a);
  // Smaller distance comes first, then higher frequency: "in" is exact, and of the two words one
  // edit away "i" with 70 stands before "inn" with 3.
  EXPECT_EQ((std::vector<std::string>{"in 55 0", "i 70 1", "inn 3 1"}), linesOf(b.lookup("in", 1)));
  const nearword::Matches m = b.lookup("te", 1);
  // "to", "ten" and "tea" are each one edit from "te", so frequency alone ranks them: 40, 30, 12.
  // The ASSERT stops the test before m[0] is read from an empty answer.
  ASSERT_EQ(3u, m.size());
  EXPECT_EQ("to", m[0].word);
  EXPECT_EQ(40, m[0].freq);
  EXPECT_EQ(1, m[0].distance);
  EXPECT_EQ(3, m.end() - m.begin());
}

// A dictionary is read into memory of its own by default: the file
// truncated, then rewritten in place with another dictionary, changes none of
// its answers, in either format. Mapped, it says where its lookups read.
TEST(Library, ReadDictionaryKeepsItsAnswersWhenTheFileIsRewrittenInPlace) {
  // Both formats get the same words, all of them 7-bit, so the expected counts hold for either.
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8 format" : "first format");
    TempDir dir;
    writeFile(dir.path("words.txt"), "to 40\ntea 12\nten 30\ni 70\nin 55\ninn 3\n");
    writeFile(dir.path("other.txt"), "dog 3\ndot 4\n");
    nearword::CompileOptions options;
    options.utf8 = utf8;
    nearword::compile(dir.path("words.txt"), dir.path("dict.bin"), options);
    nearword::compile(dir.path("other.txt"), dir.path("other.bin"), options);
    const nearword::Dictionary read = nearword::Dictionary::open(dir.path("dict.bin"));
    const nearword::Dictionary::AddressRange none = read.mappedRange();
    // A dictionary that is not mapped reports an empty range, with begin equal to end.
    EXPECT_EQ(none.begin, none.end);
    {
      // The inner scope ends the mapping before the file is cut short below. Reading a mapped page
      // that lies beyond the end of a truncated file kills the process on POSIX systems.
      const nearword::Dictionary mapped =
          nearword::Dictionary::open(dir.path("dict.bin"), {.map = true});
      const nearword::Dictionary::AddressRange range = mapped.mappedRange();
      // The range has to be strictly longer than the file, so one that ends exactly at the file's
      // last byte fails as well.
      EXPECT_LT(range.begin + readFile(dir.path("dict.bin")).size(), range.end);
    }
    // The answer is copied out as strings while the file is still whole, so that the later
    // comparisons do not lean on the dictionary's memory.
    const std::vector<std::string> before = linesOf(read.lookup("te", 1));
    ASSERT_EQ(3u, before.size());
    writeFile(dir.path("dict.bin"), "");
    EXPECT_EQ(before, linesOf(read.lookup("te", 1)));
    // Neither "dog" nor "dot" is within one edit of "te" and the other list has only two words, so
    // an answer or a size taken from the new file would differ from the old one.
    writeFile(dir.path("dict.bin"), readFile(dir.path("other.bin")));
    EXPECT_EQ(before, linesOf(read.lookup("te", 1)));
    EXPECT_EQ(6u, read.size());
  }
}

// The first format under ignoreCase against a scan that lowers A-Z on both
// sides; ignoreAccents changes nothing in 7-bit words. The closest mode and
// the limit against the full answer: its matches at the smallest distance,
// and its first K. contains and frequency against a scan of the list.
TEST(Library, FoldsLimitsAndExactLookupsAgreeWithTheFullAnswer) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("NEARWORD_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // Lowers A to Z only and ignores the locale; bytes of 128 and more would pass unchanged.
  auto lower = [](std::string w) {
    for (char& c : w) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return w;
  };
  for (int round = 0; round < 4; ++round) {
    Fixture f(rng, 150, 7, "abcABC");
    WordList lowered;
    for (const auto& [w, freq] : f.words) lowered.emplace_back(lower(w), freq);
    std::map<std::string, int32_t> first;  // each word's first frequency
    // emplace leaves a key that is already there alone, so a repeated word keeps the frequency of
    // its first place in the list, which is the one the dictionary is expected to give. The map
    // also holds the words sorted, which the comparisons below use.
    for (const auto& [w, freq] : f.words) first.emplace(w, freq);
    for (int q = 0; q < 30; ++q) {
      // Even q takes a word from the list, so exact hits are sure to occur; odd q draws a random
      // word, which may be empty, longer than any in the list, or hold the 'd' that no word has.
      const std::string query =
          q % 2 ? randomWord(rng, 8, "abcABCd") : f.words[rng() % f.words.size()].first;
      // -1 and 0: the banded table; 1 to 5: the bit-parallel rows; 9, above
      // every length here: the banded table again.
      for (const int budget : {-1, 0, 1, 2, 3, 4, 5, 9}) {
        SCOPED_TRACE("query '" + query + "' at " + std::to_string(budget));
        // The scan over lowered words, each line then spelled as the list does.
        std::vector<std::string> expected;
        for (const auto& [w, freq] : first) {
          const int dist = osaDistance(lower(query), lower(w));
          // A negative budget counts as 0, so at -1 the words equal to the query after lowering
          // are still expected.
          if (dist <= std::max(budget, 0)) expected.push_back(w);
        }
        nearword::LookupOptions caseless;
        caseless.ignoreCase = true;
        const std::vector<std::string> folded =
            linesOf(f.dictionary.lookup(query, budget, caseless));
        std::vector<std::string> foldedWords;
        // The word is what stands before the first blank of "word freq distance"; this works
        // because no word of this list holds a blank.
        for (const std::string& line : folded)
          foldedWords.push_back(line.substr(0, line.find(' ')));
        // The answer comes ranked while expected follows the map's order, so the words are sorted
        // before the two are compared; the rank is left to other checks.
        std::sort(foldedWords.begin(), foldedWords.end());
        EXPECT_EQ(expected, foldedWords);
        // Distance is measured between the lowered forms, but word and frequency stay those of the
        // list's own spelling: for the query "ABC" a stored "abC" comes back as "abC" at distance
        // 0. Two spellings of one word stay two matches.
        for (const std::string& line : folded) {
          const std::string w = line.substr(0, line.find(' '));
          EXPECT_EQ(matchLine(w.c_str(), first.at(w), osaDistance(lower(query), lower(w))), line);
        }
        nearword::LookupOptions accentless;
        accentless.ignoreAccents = true;
        const std::vector<std::string> full = linesOf(f.dictionary.lookup(query, budget));
        EXPECT_EQ(full, linesOf(f.dictionary.lookup(query, budget, accentless)));

        nearword::LookupOptions closest;
        closest.closest = true;
        std::vector<std::string> nearest;
        // The text from the last blank on is the distance, and full[0] has the smallest since
        // answers are ranked by distance first. With an empty answer the loop body does not run,
        // so full[0] is not touched.
        for (const std::string& line : full)
          if (line.substr(line.rfind(' ')) == full[0].substr(full[0].rfind(' ')))
            nearest.push_back(line);
        EXPECT_EQ(nearest, linesOf(f.dictionary.lookup(query, budget, closest)));
        // 0 asks for no matches at all, and 3 is often more than the closest set holds, so both
        // ends of the limit are met.
        for (const size_t k : {0, 1, 3}) {
          const std::vector<std::string> firstK(
              full.begin(), full.begin() + static_cast<long>(std::min(k, full.size())));
          EXPECT_EQ(firstK, linesOf(f.dictionary.lookup(query, budget, k)));
          // The limit is set only after the unlimited closest lookup above has used the same
          // options. Here it cuts the closest set, not the full answer.
          closest.limit = k;
          const std::vector<std::string> nearestK(
              nearest.begin(), nearest.begin() + static_cast<long>(std::min(k, nearest.size())));
          EXPECT_EQ(nearestK, linesOf(f.dictionary.lookup(query, budget, closest)));
        }
      }
      const auto it = first.find(query);
      EXPECT_EQ(it != first.end(), f.dictionary.contains(query));
      // An absent word gives nullopt and not 0, because 0 is a frequency that words of this list
      // really have.
      EXPECT_EQ(it != first.end() ? std::optional<int32_t>(it->second) : std::nullopt,
                f.dictionary.frequency(query));
      // Folded: the most frequent word equal to it after lowering.
      std::optional<int32_t> best;
      // Of all spellings that lower to the same word the highest frequency wins: "ab" with 3 and
      // "AB" with 5 give 5. Testing !best first lets a word with frequency 0 count as found.
      for (const auto& [w, freq] : first)
        if (lower(w) == lower(query) && (!best || freq > *best)) best = freq;
      nearword::LookupOptions caseless;
      caseless.ignoreCase = true;
      EXPECT_EQ(best, f.dictionary.frequency(query, caseless)) << query;
    }
  }
}

TEST(Library, CompileGivesTheSummaryAndThrowsTheToolsErrors) {
  TempDir dir;
  // One line for each outcome: a word stored, one with bytes of 128 or more, a repeat, and a
  // frequency above 2147483647 that clamp cuts down. Hence 4 read, of which 2 are stored, 1 is a
  // duplicate and 1 is skipped; the clamped word is among those stored.
  writeFile(dir.path("words.txt"), "the 5000\ncaf\xC3\xA9 120\nthe 12\nbig 9999999999\n");
  nearword::CompileOptions options;
  options.clamp = true;
  const nearword::CompileSummary s =
      nearword::compile(dir.path("words.txt"), dir.path("dict.bin"), options);
  EXPECT_EQ(4, s.wordsRead);
  EXPECT_EQ(2, s.wordsStored);
  EXPECT_EQ(1, s.duplicates);
  EXPECT_EQ(1, s.wordsSkipped);
  EXPECT_EQ(1, s.skipped[static_cast<int>(nearword::SkipReason::HighByte)]);
  ASSERT_EQ(1u, s.examples[static_cast<int>(nearword::SkipReason::HighByte)].size());
  EXPECT_EQ(2, s.examples[static_cast<int>(nearword::SkipReason::HighByte)][0].line);
  EXPECT_EQ(1, s.clamped);
  // Each record takes 4 bytes after the 4-byte count, the same layout that Fixture::open writes by
  // hand.
  EXPECT_EQ(s.records * 4 + 4, s.bytes);
  EXPECT_EQ(s.bytes, readFile(dir.path("dict.bin")).size());
  // Kept so that each failing compile below can be shown to leave an existing dictionary byte for
  // byte as it was.
  const std::string good = readFile(dir.path("dict.bin"));

  // Two empty strings carry a meaning here: an empty list stands for a file that does not exist,
  // and an empty dict for the folder itself as the output path.
  struct Failing {
    const char* comment;
    std::string list;
    nearword::CompileOptions options;
    std::string dict;
    nearword::ErrorKind kind;
    std::string message;  // "@" stands for the folder
  } cases[] = {
      {"a missing list",
       "",
       {},
       "dict.bin",
       nearword::ErrorKind::FileNotFound,
       "File not found: @none.txt"},
      {"an unreadable frequency",
       "a 1\nb x\n",
       {},
       "dict.bin",
       nearword::ErrorKind::BadWordList,
       "@words.txt:2: frequency of \"b\" is not a number: \"x\"; nothing written"},
      {"strict",
       "caf\xC3\xA9 1\n",
       {true, false, "", "", false, {}, false, 0, {}},
       "dict.bin",
       nearword::ErrorKind::BadWordList,
       "@words.txt:1: \"café\" holds a byte of 128 or more; --strict refuses the list (1 word "
       "cannot be stored), nothing written"},
      {"an output folder",
       "a 1\n",
       {},
       "",
       nearword::ErrorKind::OutputFailed,
       "@: is a folder, not a file"},
  };
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.comment);
    auto at = [&](std::string s) {
      // The search starts again from the front after each replacement, so the loop ends only
      // because the folder's path holds no '@' of its own.
      for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, dir.path(""));
      return s;
    };
    const std::string list = c.list.empty() ? dir.path("none.txt") : dir.path("words.txt");
    // none.txt is not written in any case, so the first one really meets a missing file. The
    // others overwrite words.txt, while dict.bin still holds the good compile from above.
    if (!c.list.empty()) writeFile(list, c.list);
    try {
      nearword::compile(list, c.dict.empty() ? dir.path("") : dir.path(c.dict), c.options);
      ADD_FAILURE() << "compiled";
    } catch (const nearword::Error& e) {
      EXPECT_EQ(c.kind, e.kind());
      EXPECT_EQ(at(c.message), e.what());
    }
    // This stands outside the try, so it runs whatever the compile did, including the case whose
    // output path is the folder.
    EXPECT_EQ(good, readFile(dir.path("dict.bin")));
  }
}

// What a user of the header reaches for: the version, -> on an answer's
// iterator, and the skipped counts by reason.
TEST(Library, VersionArrowAndSkipReasonsReadAsTheHeaderSays) {
  // The string comes from the library and the three numbers from the header's macros, so a library
  // that does not match its header fails here.
  EXPECT_EQ(std::string(nearword::version()), std::to_string(NEARWORD_VERSION_MAJOR) + '.' +
                                                  std::to_string(NEARWORD_VERSION_MINOR) + '.' +
                                                  std::to_string(NEARWORD_VERSION_PATCH));
  TempDir dir;
  writeFile(dir.path("words.txt"), "cat 5\ncart 3\ncaf\xc3\xa9 2\nact 1\n");
  // With default options a word that cannot be stored is skipped and counted; under strict the
  // same list would be refused.
  const nearword::CompileSummary summary =
      nearword::compile(dir.path("words.txt"), dir.path("dict.bin"));
  EXPECT_EQ(summary.skippedFor(nearword::SkipReason::HighByte), 1);
  ASSERT_EQ(summary.examplesFor(nearword::SkipReason::HighByte).size(), 1u);
  // The example gives the line in the list file, counted from 1.
  EXPECT_EQ(summary.examplesFor(nearword::SkipReason::HighByte)[0].line, 3);
  EXPECT_EQ(summary.skippedFor(nearword::SkipReason::TooLong), 0);
  const nearword::Dictionary dict = nearword::Dictionary::open(dir.path("dict.bin"));
  const nearword::Matches matches = dict.lookup("cat", 1);
  ASSERT_EQ(matches.size(), 3u);
  std::vector<std::string> words;
  // The loop is written out with iterators because a range-based for would use only * and leave ->
  // untried.
  for (auto it = matches.begin(); it != matches.end(); ++it) {
    EXPECT_EQ(it->word, (*it).word);
    EXPECT_EQ(it->freq, (*it).freq);
    words.emplace_back(it->word);
  }
  // "act" is one edit from "cat" because swapping two neighbouring letters counts as a single
  // edit. "cart" is one edit away too and comes first with its 3 against 1.
  EXPECT_EQ(words, (std::vector<std::string>{"cat", "cart", "act"}));
}

}  // namespace

namespace {

// A word list file of `words`, one "word freq" pair a line.
std::string listText(const std::vector<std::pair<std::string, long long>>& words) {
  std::string text;
  // One pair a line in the order given, so the n-th word stands on line n. A word with a blank or
  // a newline in it would be read back as something else, so the lists passed here have none.
  for (const auto& [w, f] : words) text += w + ' ' + std::to_string(f) + '\n';
  return text;
}

}  // namespace

TEST(Library, CompileFromMemoryWritesTheBytesOfTheSameList) {
  // Repeats (the first kept, a later clamped or skipped one only a
  // duplicate), every reason to skip and a frequency to clamp, in both
  // formats; then the refusals, named "words" and by the word's number.
  const std::string tooLong(1024, 'x');
  // 3000000000 is above 2147483647 and needs the clamp. "café" is there twice, once with é as one
  // code point and once as 'e' plus a combining accent; "\xFF\xFE" is not UTF-8 at all.
  const std::vector<std::pair<std::string, long long>> words = {
      {"the", 50},         {"cat", 7},      {"the", 3}, {"caf\xC3\xA9", 4},
      {"big", 3000000000}, {"neg", -2},     {"neg", 5}, {"cafe\xCC\x81", 9},
      {tooLong, 1},        {"\xFF\xFE", 2}, {"a", 0},   {"cat", 3000000000}};
  TempDir dir;
  writeFile(dir.path("list.txt"), listText(words));
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "first format");
    nearword::CompileOptions options;
    options.utf8 = utf8;
    // Without clamp the list would be refused for its large frequencies, as the first of the
    // refusals below shows, and there would be no bytes to compare.
    options.clamp = true;
    options.dotTrie = dir.path("file.trie.dot");
    options.dotArray = dir.path("file.array.dot");
    const nearword::CompileSummary fromFile =
        nearword::compile(dir.path("list.txt"), dir.path("file.dict"), options);
    // The names must change before the second compile. Otherwise it would overwrite the first
    // one's graphs, and the comparison would read each file against itself.
    options.dotTrie = dir.path("memory.trie.dot");
    options.dotArray = dir.path("memory.array.dot");
    const nearword::CompileSummary fromMemory =
        nearword::compile(words, dir.path("memory.dict"), options);
    EXPECT_EQ(readFile(dir.path("file.dict")), readFile(dir.path("memory.dict")));
    EXPECT_EQ(readFile(dir.path("file.trie.dot")), readFile(dir.path("memory.trie.dot")));
    EXPECT_EQ(readFile(dir.path("file.array.dot")), readFile(dir.path("memory.array.dot")));
    EXPECT_EQ(fromFile.wordsRead, fromMemory.wordsRead);
    EXPECT_EQ(fromFile.wordsStored, fromMemory.wordsStored);
    EXPECT_EQ(fromFile.duplicates, fromMemory.duplicates);
    EXPECT_EQ(fromFile.clamped, fromMemory.clamped);
    EXPECT_EQ(fromFile.bytes, fromMemory.bytes);
    for (const auto reason :
         {nearword::SkipReason::ZeroByte, nearword::SkipReason::HighByte,
          nearword::SkipReason::TooLong, nearword::SkipReason::NegativeFrequency,
          nearword::SkipReason::InvalidUtf8}) {
      EXPECT_EQ(fromFile.skippedFor(reason), fromMemory.skippedFor(reason));
      // The loop below indexes both lists by the size of the first, so a difference in size has to
      // stop the test here.
      ASSERT_EQ(fromFile.examplesFor(reason).size(), fromMemory.examplesFor(reason).size());
      // A list's words stand one a line, so a word's number is its line.
      for (size_t i = 0; i < fromFile.examplesFor(reason).size(); ++i) {
        EXPECT_EQ(fromFile.examplesFor(reason)[i].line, fromMemory.examplesFor(reason)[i].line);
        EXPECT_EQ(fromFile.examplesFor(reason)[i].word, fromMemory.examplesFor(reason)[i].word);
      }
    }
  }
  // Blanks are bytes like any other in memory; a zero byte is skipped.
  const std::vector<nearword::WordFrequency> spaced = {{"ice cream", 4},
                                                       {std::string_view("a\0b", 3), 1}};
  const nearword::CompileSummary s = nearword::compile(spaced, dir.path("spaced.dict"));
  EXPECT_EQ(s.wordsStored, 1);
  EXPECT_EQ(s.skippedFor(nearword::SkipReason::ZeroByte), 1);
  // With no lines in memory, line holds the word's place in the vector, counted from 1.
  EXPECT_EQ(s.examplesFor(nearword::SkipReason::ZeroByte)[0].line, 2);
  // "ice cram" lacks one 'e', so the stored word is found at distance 1 with its blank intact.
  EXPECT_EQ(linesOf(nearword::Dictionary::open(dir.path("spaced.dict")).lookup("ice cram", 1)),
            std::vector<std::string>{matchLine("ice cream", 4, 1)});

  // The messages name the source "words" where a file's would give its path, and the number after
  // it is the word's place: 2 for the second pair in both cases.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, long long>> words;
    bool strict;
    std::string message;
  } refusals[] = {
      {"a frequency beyond 32 bits",
       {{"ok", 1}, {"big", 3000000000}},
       false,
       "words:2: frequency of \"big\" is outside the 32-bit range: \"3000000000\" (--clamp stores "
       "it as 2147483647); nothing written"},
      {"a skipped word under strict",
       {{"ok", 1}, {"neg", -1}},
       true,
       "words:2: \"neg\" has a negative frequency; --strict refuses the list (1 word cannot be "
       "stored), nothing written"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    // Fresh options for each case: clamp stays off, which the first refusal needs, and only strict
    // varies.
    nearword::CompileOptions options;
    options.strict = r.strict;
    try {
      nearword::compile(r.words, dir.path("refused.dict"), options);
      ADD_FAILURE() << "compiled";
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::BadWordList);
      EXPECT_EQ(std::string(e.what()), r.message);
    }
    // No other step writes refused.dict, so its absence shows that the refusal came without
    // leaving an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path("refused.dict")));
  }
}

TEST(Library, FromBufferAnswersAsTheFileDoesWithoutACopy) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("NEARWORD_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  TempDir dir;
  for (const bool utf8 : {false, true}) {
    std::vector<std::pair<std::string, long long>> words;
    // The UTF-8 alphabet is drawn by the byte, so the two bytes of é often come apart and many
    // words are not valid UTF-8. compile skips those, as strict is off, and the test compares only
    // what was stored.
    for (int i = 0; i < 300; ++i)
      words.emplace_back(randomWord(rng, 7, utf8 ? "ab\xC3\xA9" : "abcd"),
                         static_cast<long long>(rng() % 9));
    nearword::CompileOptions options;
    options.utf8 = utf8;
    nearword::compile(words, dir.path("dict"), options);
    // The dictionary made by fromBuffer reads from this string, so the string must outlive it and
    // stay unchanged. Declared first, it is destroyed last.
    const std::string bytes = readFile(dir.path("dict"));
    const nearword::Dictionary file = nearword::Dictionary::open(dir.path("dict"));
    const nearword::Dictionary memory = nearword::Dictionary::fromBuffer(bytes);
    EXPECT_EQ(file.size(), memory.size());
    EXPECT_EQ(file.records(), memory.records());
    // Held where they lie: not a mapping of the program's own.
    EXPECT_EQ(memory.mappedRange().begin, 0u);
    for (int q = 0; q < 40; ++q) {
      const std::string query = randomWord(rng, 6, utf8 ? "ab\xC3\xA9" : "abcd");
      for (const int d : {0, 1, 2})
        EXPECT_EQ(linesOf(file.lookup(query, d)), linesOf(memory.lookup(query, d))) << query;
    }
    // Bytes that do not start where records may are refused, not copied.
    std::vector<uint32_t> aligned(bytes.size() / 4 + 2);
    // A vector of uint32_t starts at a multiple of 4, so one byte further on is sure not to. The
    // room is enough: 100 bytes give 27 elements or 108 bytes, and 101 are needed.
    char* shifted = reinterpret_cast<char*>(aligned.data()) + 1;
    // The content is the same valid dictionary as before, so the starting address is the only
    // thing left to refuse.
    std::memcpy(shifted, bytes.data(), bytes.size());
    try {
      // The second argument is the name that the error message gives the buffer.
      nearword::Dictionary::fromBuffer(std::string_view(shifted, bytes.size()), "shifted");
      ADD_FAILURE() << "opened";
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::InvalidDictionary);
      EXPECT_EQ(std::string(e.what()),
                "Invalid dictionary: shifted: the bytes do not start at a multiple of 4 in memory");
    }
  }
}

TEST(Library, LookupIntoMatchesReusesThemAndAnswersAsAFreshOne) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("NEARWORD_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  Fixture f(rng, 400, 7, "abcABC");
  // Declared outside the loop so that every lookup finds the leftovers of the one before it.
  nearword::Matches reused;
  for (int q = 0; q < 300; ++q) {
    const std::string query =
        q % 3 ? randomWord(rng, 8, "abcABCd") : f.words[rng() % f.words.size()].first;
    nearword::LookupOptions options;
    // The settings turn on 2, 5 and 7, which share no factor, so any 70 queries in a row meet
    // every combination of folding, closest and limit.
    options.ignoreCase = q % 2 == 1;
    options.closest = q % 5 == 0;
    options.limit = q % 7 == 0 ? 2 : static_cast<size_t>(-1);
    // Big answers and small ones in turn, so that a reused buffer holds
    // more than the next answer needs.
    const int d = q % 4 == 0 ? 4 : static_cast<int>(rng() % 3);
    SCOPED_TRACE(query + " at " + std::to_string(d));
    f.dictionary.lookup(query, d, options, reused);
    const nearword::Matches fresh = f.dictionary.lookup(query, d, options);
    ASSERT_EQ(linesOf(reused), linesOf(fresh));
    // Every Match points into the reused answer, and copies stand alone.
    const nearword::Matches copy = reused;
    if (!reused.empty()) {
      EXPECT_NE(copy[0].word.data(), reused[0].word.data());
      EXPECT_EQ(copy[0].word, reused[0].word);
    }
  }
  // The storage itself is kept: after a large answer, a smaller one lies in
  // the same word buffer (its first byte where the large one's was).
  auto bufferStart = [](const nearword::Matches& m) {
    const char* start = m[0].word.data();
    for (const nearword::Match& x : m) start = std::min(start, x.word.data());
    return start;
  };
  // Words here have at most 7 letters, so a budget of 6 lets nearly the whole list through and
  // makes the buffer large.
  f.dictionary.lookup("abc", 6, {}, reused);
  ASSERT_GT(reused.size(), 10u);
  const char* large = bufferStart(reused);
  f.dictionary.lookup(f.words[0].first, 0, {}, reused);
  // Distance 0 without folding leaves just the word itself, once, even if the list repeats it.
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(bufferStart(reused), large);
  // A moved-from Matches is empty and takes a lookup again.
  nearword::Matches moved = std::move(reused);
  EXPECT_TRUE(reused.empty());  // NOLINT(bugprone-use-after-move): moved-from is specified empty
  f.dictionary.lookup("abc", 1, {}, reused);
  EXPECT_EQ(linesOf(reused), linesOf(f.dictionary.lookup("abc", 1)));
}

namespace {

// Random words of `letters`, given as UTF-8 strings one letter each.
std::string randomLetters(std::mt19937& rng, int maxLength,
                          const std::vector<std::string>& letters) {
  // Whole letters are joined, so the result is valid UTF-8, and its length is counted in letters,
  // not bytes. It is at least 1, unlike randomWord's, so no word built here is empty.
  std::string w;
  const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxLength));
  for (int i = 0; i < n; ++i) w += letters[rng() % letters.size()];
  return w;
}

// The score is part of the line, so two answers with the same words but different scores do not
// compare equal.
std::vector<std::string> suggestionLines(const std::vector<nearword::Suggestion>& found) {
  std::vector<std::string> lines;
  for (const nearword::Suggestion& s : found)
    lines.push_back(matchLine(s.word.c_str(), s.freq, s.distance) + ' ' + std::to_string(s.score));
  return lines;
}

// The corrected text comes first, then each edit with its offset, then the unknown words marked
// with "?" so that they cannot pass for edits. Unknown words are compared by their text alone.
std::vector<std::string> editLines(const nearword::Correction& c) {
  std::vector<std::string> lines = {c.text};
  for (const nearword::Edit& e : c.edits)
    lines.push_back(std::to_string(e.offset) + ' ' + e.original + ' ' + e.replacement);
  for (const nearword::Edit& e : c.unknown) lines.push_back("? " + e.original);
  return lines;
}

}  // namespace

// Words added beside a compiled file answer every lookup, suggestion,
// correction and segmentation as the same words compiled into the file
// after its own do: in both formats, under folds, limits and closest, with
// words added in two steps, some of them already the file's.
TEST(Library, AddedWordsAnswerAsTheSameWordsCompiledIn) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("NEARWORD_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  TempDir dir;
  // Upper-case letters in one alphabet, and é and É beside plain 'e' in the other, give the folds
  // something to do.
  const std::vector<std::string> ascii = {"a", "b", "c", "d", "e", "A", "B"};
  const std::vector<std::string> accented = {"a", "e", "\xC3\xA9", "\xC3\x9F", "s", "\xC3\x89"};
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "first format");
    const auto& letters = utf8 ? accented : ascii;
    std::vector<std::pair<std::string, long long>> base, added, all;
    for (int i = 0; i < 150; ++i)
      base.emplace_back(randomLetters(rng, 6, letters),
                        rng() % 4 == 0 ? 900 + rng() % 5 : rng() % 7);
    // Every sixth word, 10 of the 60, is taken from the file's list. Random words may match the
    // file's, or each other, by chance as well.
    for (int i = 0; i < 60; ++i) {
      // Some of the added words are the file's, with a frequency of their own.
      std::string w = i % 6 == 0 ? base[rng() % base.size()].first : randomLetters(rng, 7, letters);
      added.emplace_back(std::move(w), rng() % 3 == 0 ? 5000 + rng() % 4 : rng() % 9);
    }
    all = base;
    // The added words must come after the base words. The first frequency of a repeated word is
    // the one kept, so in this order the file's own frequency wins, just as it has to when words
    // are added beside it.
    all.insert(all.end(), added.begin(), added.end());
    nearword::CompileOptions options;
    options.utf8 = utf8;
    nearword::compile(base, dir.path("base.dict"), options);
    nearword::compile(all, dir.path("all.dict"), options);
    nearword::Dictionary together = nearword::Dictionary::open(dir.path("all.dict"));
    const nearword::Dictionary file = nearword::Dictionary::open(dir.path("base.dict"));
    const size_t half = added.size() / 2;
    std::vector<nearword::WordFrequency> first, second;
    // The list is cut in the middle, 30 and 30, with its order kept, so adding in two steps meets
    // the words in the same order as the single compile.
    for (size_t i = 0; i < added.size(); ++i)
      (i < half ? first : second).push_back({added[i].first, added[i].second});
    const nearword::Dictionary halfway = file.withWords(first);
    // Both words come from the second half, so the corrections of this text may change once that
    // half is added.
    const std::string text0 = added[half].first + ' ' + added[half + 1].first;
    // Taken before the second half is added, to be compared afterwards with what halfway gives
    // then.
    const nearword::Correction before = halfway.correct(text0);
    const nearword::Dictionary beside = halfway.withWords(second);
    EXPECT_EQ(together.size(), beside.size());
    std::set<std::string> distinct;
    for (const auto& entry : base) distinct.insert(entry.first);
    // file still counts only its own distinct words after two rounds of withWords: each call
    // returns a new dictionary and leaves its source as it was.
    EXPECT_EQ(file.size(), distinct.size());
    EXPECT_EQ(editLines(together.correct(text0)), editLines(beside.correct(text0)));
    // beside was made from halfway, and halfway must still correct the text as it did before.
    EXPECT_EQ(editLines(before), editLines(halfway.correct(text0)));

    for (int q = 0; q < 80; ++q) {
      const std::string query =
          q % 3 == 0 ? added[rng() % added.size()].first : randomLetters(rng, 7, letters);
      SCOPED_TRACE("query '" + query + "'");
      for (const int budget : {0, 1, 2, 3}) {
        for (const bool caseless : {false, true}) {
          // The options build up over three lookups: folds alone, then limit 3 as well, then
          // closest on top of both. Four budgets and two fold settings make that 24 comparisons a
          // query.
          nearword::LookupOptions o;
          o.ignoreCase = caseless;
          // Accents are folded only in the UTF-8 round, and only together with case.
          o.ignoreAccents = utf8 && caseless;
          EXPECT_EQ(linesOf(together.lookup(query, budget, o)),
                    linesOf(beside.lookup(query, budget, o)));
          o.limit = 3;
          EXPECT_EQ(linesOf(together.lookup(query, budget, o)),
                    linesOf(beside.lookup(query, budget, o)));
          o.closest = true;
          EXPECT_EQ(linesOf(together.lookup(query, budget, o)),
                    linesOf(beside.lookup(query, budget, o)));
        }
      }
      EXPECT_EQ(together.frequency(query), beside.frequency(query));
      EXPECT_EQ(suggestionLines(together.suggest(query)), suggestionLines(beside.suggest(query)));
      // 'x' is in neither alphabet, and the last word is an added word with the query glued to it,
      // so correct and segment also get text that is not simply a row of known words.
      const std::string text = "x " + query + ' ' + randomLetters(rng, 7, letters) + ". " +
                               added[rng() % added.size()].first + query;
      EXPECT_EQ(editLines(together.correct(text)), editLines(beside.correct(text)));
      EXPECT_EQ(together.segment(text), beside.segment(text));
    }
  }
}

// What withWords refuses it names.
TEST(Library, WithWordsRefusesWhatTheFormatCannotStore) {
  TempDir dir;
  nearword::compile(std::vector<std::pair<std::string, long long>>{{"the", 5}}, dir.path("d.dict"));
  // The dictionary opened here is a temporary that is gone after this statement, so the result has
  // to keep the file's words usable by itself. "cat" is given without a frequency and gets 1, as
  // addedWords shows below.
  const nearword::Dictionary d = nearword::Dictionary::open(dir.path("d.dict")).withWords({"cat"});
  const std::string tooLong(1024, 'x');
  // A null message means that only the kind of error is checked. In the first case a word that
  // could be stored comes before the refused one, which tests that nothing is added in part.
  const struct {
    std::vector<nearword::WordFrequency> words;
    nearword::ErrorKind kind;
    const char* message;
  } cases[] = {
      {{{"dog", 1}, {"caf\xC3\xA9", 1}},
       nearword::ErrorKind::BadWordList,
       "nearword: the word \"caf\xC3\xA9\" holds a byte of 128 or more; no word added"},
      {{{tooLong, 1}}, nearword::ErrorKind::BadWordList, nullptr},
      {{{"dog", -1}}, nearword::ErrorKind::BadWordList, nullptr},
      {{{"dog", 3000000000}},
       nearword::ErrorKind::ArgumentOutOfRange,
       "nearword: an added word's frequency is at most 2147483647 in this format"},
  };
  for (const auto& c : cases) {
    try {
      (void)d.withWords(c.words);
      ADD_FAILURE() << "not refused: " << c.words[0].word;
    } catch (const nearword::Error& e) {
      EXPECT_EQ(c.kind, e.kind());
      if (c.message != nullptr) {
        EXPECT_STREQ(c.message, e.what());
      }
    }
    // The source dictionary is unchanged after each refusal: still "the" from the file and "cat"
    // from withWords, and no "dog".
    EXPECT_FALSE(d.contains("dog"));
    EXPECT_TRUE(d.contains("cat"));
    EXPECT_EQ(2u, d.size());
  }
  using Added = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ((Added{{"cat", 1}}), d.addedWords());
  // The file's word and a repeat keep what they had.
  const nearword::Dictionary more = d.withWords({"the", "cat", "dog"}, 7);
  // "the" is listed with the 7 it was given although the file has it, but the lookup below still
  // answers the file's 5. "cat" keeps the 1 from its first adding, and only "dog" is new, so the
  // size goes from 2 to 3.
  EXPECT_EQ((Added{{"cat", 1}, {"the", 7}, {"dog", 7}}), more.addedWords());
  EXPECT_EQ(5, more.frequency("the"));
  EXPECT_EQ(1, more.frequency("cat"));
  EXPECT_EQ(3u, more.size());
  EXPECT_EQ(2u, d.size());
}
