// Text: correction between Unicode word boundaries (the tokens it keeps,
// casing, splits and joins, and edits that rebuild the output from the
// input) and segmentation against an exhaustive search over every split.
#include <gtest/gtest.h>

#include <nearword/nearword.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

namespace {

nearword::Dictionary dictionaryOf(const TempDir& dir, const std::string& words, bool utf8) {
  writeFile(dir.path("words.txt"), words);
  nearword::CompileOptions options;
  options.utf8 = utf8;
  nearword::compile(dir.path("words.txt"), dir.path("dict.bin"), options);
  return nearword::Dictionary::open(dir.path("dict.bin"));
}

// Frequencies as a large corpus gives them, so that a likely correction
// gains more than the default margin.
const char* kWords =
    "the 90000000\nquick 500000\nbrown 400000\nfox 300000\njumped 200000\nover 5000000\n"
    "lazy 100000\ndog 600000\nthere 4000000\nfore 20000\ntherefore 900000\nin 50000000\n"
    "to 60000000\ninto 3000000\ndon't 800000\njohn 700000\nname 2000000\nis 40000000\n"
    "a 80000000\ni 70000000\ncafé 50000\nstraße 60000\nsee 3000000\nand 70000000\nmail 400000\n"
    "are 30000000\n";

// The input with the edits applied, in order: what the output must be.
std::string applied(const std::string& input, const nearword::Correction& c) {
  std::string out;
  size_t at = 0;
  for (const nearword::Edit& e : c.edits) {
    EXPECT_GE(e.offset, at) << "edits overlap or go back";
    EXPECT_EQ(input.substr(e.offset, e.length), e.original);
    out += input.substr(at, e.offset - at) + e.replacement;
    at = e.offset + e.length;
  }
  return out + input.substr(at);
}

TEST(Correct, KeepsWhatIsNotAMisspellingAndFixesTheRest) {
  TempDir dir;
  const nearword::Dictionary dict = dictionaryOf(dir, kWords, true);
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"Teh quick brwon fox jumpd ovr thelazy dog.",
       "The quick brown fox jumped over the lazy dog."},
      {"Teh, quick! (brwon)", "The, quick! (brown)"},          // punctuation stays
      {"I don't see John's dgo", "I don't see John's dog"},    // apostrophes
      {"abc123 and 2024 and teh", "abc123 and 2024 and the"},  // a digit keeps a token
      {"see http://exmaple.com/teh and mail bob@exmaple.com",
       "see http://exmaple.com/teh and mail bob@exmaple.com"},
      {"NASA and NATO are teh", "NASA and NATO are the"},  // acronyms stay
      {"WROLD", "WROLD"},                                  // so does a word in capitals
      {"Teh STRASE is a nmae", "The STRASE is a name"},
      {"Straße москва", "Straße москва"},                    // mixed scripts; unknown kept
      {"teh\r\ndog  fox\t\tteh", "the\r\ndog  fox\t\tthe"},  // blanks and line ends stay
      {"there fore in to", "therefore in to"},               // join only when likelier
      {"te\xffh dgo \xe2\x82", "te\xffh dog \xe2\x82"},      // a chunk not UTF-8 is kept whole
      {"", ""},
  };
  for (const Case& c : cases) {
    const nearword::Correction got = dict.correct(c.text);
    EXPECT_EQ(got.text, c.want) << c.text;
    EXPECT_EQ(applied(c.text, got), got.text) << c.text;
  }
  // Accents folded when asked: cafe is then a word of the dictionary, kept.
  nearword::CorrectOptions accents;
  accents.ignoreAccents = true;
  EXPECT_EQ(dict.correct("cafe", accents).text, "cafe");
  EXPECT_TRUE(dict.correct("cafe", accents).unknown.empty());
  // Without segment, no split or join.
  nearword::CorrectOptions plain;
  plain.segment = false;
  EXPECT_EQ(dict.correct("there fore", plain).text, "there fore");
  // An unknown word that nothing explains is reported, kept.
  const nearword::Correction unknown = dict.correct("Zaphod is a name");
  EXPECT_EQ(unknown.text, "Zaphod is a name");
  ASSERT_EQ(unknown.unknown.size(), 1u);
  EXPECT_EQ(unknown.unknown[0].original, "Zaphod");
  EXPECT_EQ(unknown.unknown[0].offset, 0u);
}

TEST(Correct, EditsRebuildTheOutputFromAnyInput) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  TempDir dir;
  const nearword::Dictionary dict = dictionaryOf(dir, kWords, true);
  const std::vector<std::string> pieces = {
      "teh",  "quick", "brwon", " ",    "  ", ",",          ".",     "\r\n", "thelazy", "there",
      "fore", "\xff",  "é",     "NASA", "1",  "http://x.y", "don't", "'",    "москва",  "\xe2\x82"};
  for (int t = 0; t < 300; ++t) {
    std::string text;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) text += pieces[rng() % pieces.size()];
    const nearword::Correction got = dict.correct(text);
    ASSERT_EQ(applied(text, got), got.text) << "seed " << seed << ": " << text;
  }
}

TEST(Correct, KeepsAWordTooLongToLookUpAndReportsItUnknown) {
  TempDir dir;
  struct Case {
    std::string what, word;
    int maxDistance;
  };
  const std::vector<Case> cases = {
      {"1024 ASCII letters", std::string(1024, 'x'), 2},
      {"512 two-byte letters",
       [] {
         std::string w;
         for (int i = 0; i < 512; ++i) w += "\xc3\xa9";
         return w;
       }(),
       2},
      {"1024 letters, no edits allowed", std::string(1024, 'x'), 0},
      {"a megabyte of letters", std::string(1 << 20, 'q'), 2},
  };
  for (const bool utf8 : {false, true}) {
    const nearword::Dictionary dict = dictionaryOf(dir, kWords, utf8);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (utf8 ? ", UTF-8 dictionary" : ", first format"));
      nearword::CorrectOptions options;
      options.maxDistance = c.maxDistance;
      const std::string text = "teh " + c.word + " dgo";
      const nearword::Correction got = dict.correct(text, options);
      EXPECT_EQ(got.text.substr(0, 4), c.maxDistance > 0 ? "the " : "teh ");
      EXPECT_EQ(got.text.substr(4, c.word.size()), c.word);
      EXPECT_EQ(applied(text, got), got.text);
      const auto it = std::find_if(got.unknown.begin(), got.unknown.end(),
                                   [](const nearword::Edit& e) { return e.offset == 4; });
      ASSERT_NE(it, got.unknown.end());
      EXPECT_EQ(it->length, c.word.size());
      EXPECT_EQ(it->replacement, c.word);
      EXPECT_TRUE(it->alternatives.empty());
    }
  }
}

TEST(Correct, CorrectsALongTextInPiecesWithTheWholeTextsOffsets) {
  TempDir dir;
  const nearword::Dictionary dict = dictionaryOf(dir, kWords, true);
  auto repeated = [](const std::string& s, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += s;
    return out;
  };
  struct Case {
    std::string what, unit, want;
  };
  const std::vector<Case> cases = {
      {"sentences cut at blanks", "Teh quick brwon fox. ", "The quick brown fox. "},
      {"no blank: cut at punctuation", "teh,brwon;fox!(dgo)", "the,brown;fox!(dog)"},
      {"one line of many lines", "teh dgo\n", "the dog\n"},
      {"no blank nor punctuation: cut at word boundaries", "\xe4\xb8\xad\xe6\x96\x87",
       "\xe4\xb8\xad\xe6\x96\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = repeated(c.unit, 300000);
    const nearword::Correction got = dict.correct(text);
    const size_t units = text.size() / c.unit.size();
    EXPECT_EQ(got.text, repeated(c.want, units * c.want.size()));
    EXPECT_EQ(applied(text, got), got.text);
  }
  // A run of letters longer than a piece, between two misspellings.
  const std::string text = "teh " + std::string(200000, 'z') + " brwon";
  const nearword::Correction got = dict.correct(text);
  EXPECT_EQ(got.text, "the " + std::string(200000, 'z') + " brown");
  ASSERT_EQ(got.unknown.size(), 1u);
  EXPECT_EQ(got.unknown[0].offset, 4u);
  EXPECT_EQ(got.unknown[0].length, 200000u);
  ASSERT_EQ(got.edits.size(), 2u);
  EXPECT_EQ(got.edits[1].offset, 200005u);
}

}  // namespace

namespace {

// The log probability of a split of a run of letters, as the segmentation
// scores it: each word ln(freq + 1) - ln(total), each piece that is no word
// an unknown word, -ln(total) less 3.5 a letter.
double splitScore(const std::vector<std::string>& pieces, const std::map<std::string, int>& freq,
                  double lnZ) {
  double s = 0;
  for (const std::string& p : pieces) {
    const auto it = freq.find(p);
    if (it != freq.end())
      s += std::max(std::log1p(it->second), -3.5 * static_cast<double>(p.size())) - lnZ;
    else
      s += -lnZ - 3.5 * static_cast<double>(p.size());
  }
  return s;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (const char c : text + ' ') {
    if (c != ' ') {
      w += c;
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

}  // namespace

TEST(Segment, FindsTheBestSplitAsAnExhaustiveSearchDoes) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  for (const bool utf8 : {false, true}) {
    TempDir dir;
    std::map<std::string, int> freq;
    while (freq.size() < 30) {
      std::string w(1 + rng() % 4, ' ');
      for (char& c : w) c = "abcd"[rng() % 4];
      freq[w] = 1 + static_cast<int>(rng() % 100000);
    }
    std::string list;
    double total = 0;
    for (const auto& [w, f] : freq) {
      list += w + ' ' + std::to_string(f) + '\n';
      total += f + 1.0;
    }
    const nearword::Dictionary dict = dictionaryOf(dir, list, utf8);
    const double lnZ = std::log(total);
    for (int t = 0; t < 200; ++t) {
      std::string text(1 + rng() % 11, ' ');
      for (char& c : text) c = "abcde"[rng() % 5];
      // Every split: a bit per gap between letters.
      double best = -HUGE_VAL;
      for (unsigned mask = 0; mask < (1u << (text.size() - 1)); ++mask) {
        std::vector<std::string> pieces(1);
        for (size_t i = 0; i < text.size(); ++i) {
          pieces.back() += text[i];
          if (i + 1 < text.size() && (mask >> i & 1)) pieces.emplace_back();
        }
        best = std::max(best, splitScore(pieces, freq, lnZ));
      }
      const std::string got = dict.segment(text);
      std::string joined;
      for (const std::string& w : wordsOf(got)) joined += w;
      ASSERT_EQ(joined, text) << "seed " << seed << ": " << got;
      ASSERT_NEAR(splitScore(wordsOf(got), freq, lnZ), best, 1e-9)
          << "seed " << seed << ", " << text << " -> " << got;
    }
  }
}

TEST(Segment, KeepsWhatIsNotALetterAndTheTextsCase) {
  TempDir dir;
  const nearword::Dictionary dict = dictionaryOf(
      dir, "the 900\nquick 50\nbrown 40\nfox 30\nin 800\nit 700\nwas 600\nbest 100\n", false);
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"thequickbrownfox", "the quick brown fox"},
           {"inthe", "in the"},
           {"TheQuick, brownfox!\r\n", "The Quick, brown fox!\r\n"},
           {"itwas  the2best", "it was  the 2 best"},
           {"", ""},
           {"the\xff\xfequick", "the\xff\xfequick"},
       })
    EXPECT_EQ(dict.segment(c.text), c.want) << c.text;
  // Within an edit, a piece is the word it stands for.
  EXPECT_EQ(dict.segment("thequikbrownfox", 1), "the quick brown fox");
}

// Threads correcting at once, each with its own word iterator, share one
// dictionary: each answer is the one a single thread gives (ThreadSanitizer
// watches the dictionary's first sum of its frequencies, made by whichever
// thread asks first).
TEST(Correct, ThreadsSharingADictionaryGetTheAnswersOfOne) {
  const std::vector<std::string> texts = {"Teh quick brwon fox", "jumpd ovr thelazy dog.",
                                          "there fore in to", "NASA and teh dgo"};
  std::vector<std::string> expected;
  {
    TempDir other;
    const nearword::Dictionary single = dictionaryOf(other, kWords, false);
    for (const std::string& t : texts)
      expected.push_back(single.correct(t).text + '|' + single.segment(t));
  }
  TempDir dir;
  const nearword::Dictionary dict = dictionaryOf(dir, kWords, false);
  constexpr int kThreads = 8;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < texts.size(); ++i)
          wrong[t] += dict.correct(texts[i]).text + '|' + dict.segment(texts[i]) != expected[i];
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}
