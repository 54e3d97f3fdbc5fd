// Context models: the file byte for byte, learning from text and pair
// lists, refusals of malformed files and lists, and correction in context.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nearword/nearword.h>

#include "context_model.h"
#include "support.h"

namespace {

std::string le32(std::initializer_list<uint32_t> values) {
  std::string out;
  for (const uint32_t v : values)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  return out;
}

std::string le64(std::initializer_list<uint64_t> values) {
  std::string out;
  for (const uint64_t v : values)
    out += le32({static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)});
  return out;
}

// A context file around `body`: header fields as given, and the checksum
// of the whole.
std::string contextFile(uint32_t words, uint32_t pairs, uint32_t text, uint64_t tokens,
                        const std::string& body) {
  std::string file = "NWCX" + le32({1, words, pairs, text, 0}) + le64({tokens}) + body;
  const std::string sum = le32({nearword::detail::checksumOf(file)});
  file.replace(20, 4, sum);
  return file;
}

// The body of the model of "A b.": the sentence tokens, then a and b;
// pairs (start, a), (a, b), (b, end), each once.
std::string smallBody() {
  const uint32_t one = 0x3F800000;  // 1.0f
  return le64({1, 1, 1, 1}) + le32({0, 0, 0, 1, 2}) + le32({0, 1, 1, 2, 3}) + le32({2, 3, 1}) +
         le32({one, one, one}) + std::string("ab\0\0", 4);
}

std::string refusalOf(const std::string& bytes) {
  TempDir dir;
  writeFile(dir.path("m.ctx"), bytes);
  try {
    nearword::ContextModel::open(dir.path("m.ctx"));
  } catch (const nearword::Error& e) {
    EXPECT_EQ(e.kind(), nearword::ErrorKind::InvalidContextModel) << e.what();
    const std::string prefix = "Invalid context model: " + dir.path("m.ctx") + ": ";
    const std::string what = e.what();
    return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
  }
  return "";
}

}  // namespace

TEST(ContextFile, IsByteForByteWhatTheFormatSays) {
  const nearword::ContextModel m = nearword::ContextModel::fromTexts({"A b."});
  EXPECT_EQ(m.bytes(), contextFile(4, 3, 2, 2, smallBody()));
  EXPECT_EQ(m.words(), 2u);
  EXPECT_EQ(m.pairs(), 3u);
}

TEST(ContextFile, RoundTripsAndLearnsTheSameBytesFromTheSameText) {
  TempDir dir;
  const std::string text =
      "The cat sat on the mat. The cat ran!\nA dog, 3 cats and \xFF bytes; caf\xC3\xA9 au lait?";
  writeFile(dir.path("t.txt"), text);
  const nearword::ContextModel fromFile = nearword::ContextModel::learn({dir.path("t.txt")});
  const nearword::ContextModel fromMemory = nearword::ContextModel::fromTexts({text});
  EXPECT_EQ(fromFile.bytes(), fromMemory.bytes());
  fromFile.save(dir.path("m.ctx"));
  EXPECT_EQ(readFile(dir.path("m.ctx")), fromFile.bytes());
  EXPECT_EQ(nearword::ContextModel::open(dir.path("m.ctx")).bytes(), fromFile.bytes());
  // Words are case folded: the, cat, sat, on, mat, ran, a, dog, cats, and,
  // bytes, café, au, lait. A number and bytes that are not UTF-8 part the
  // words beside them.
  EXPECT_EQ(fromFile.words(), 14u);
  // (start, the) twice, (the, cat) twice, (cat, sat), (sat, on), (on, the),
  // (the, mat), (mat, end), (cat, ran), (ran, end), (start, a), (a, dog),
  // (cats, and), (start, bytes)? no: "bytes" follows the bad byte, which
  // parts it from "and" but starts no sentence; (bytes, café), (café, au),
  // (au, lait), (lait, end).
  EXPECT_EQ(fromFile.pairs(), 16u);
}

TEST(ContextFile, EmptyAndBinaryTextGiveSoundModels) {
  std::mt19937 random(7);
  std::string binary(1 << 16, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  for (const std::string& text : {std::string(), binary}) {
    const nearword::ContextModel m = nearword::ContextModel::fromTexts({text});
    TempDir dir;
    m.save(dir.path("m.ctx"));
    EXPECT_EQ(nearword::ContextModel::open(dir.path("m.ctx")).bytes(), m.bytes());
  }
  EXPECT_EQ(nearword::ContextModel::fromTexts({""}).words(), 0u);
}

TEST(ContextFile, RefusesMalformedFiles) {
  const std::string good = contextFile(4, 3, 2, 2, smallBody());
  ASSERT_EQ(refusalOf(good), "");
  std::string flipped = good;
  flipped[40] ^= 0x01;
  std::string later = good;
  later[4] = 2;
  const uint32_t one = 0x3F800000;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "file is 0 bytes, too short for the 32-byte header"},
      {"another magic", "NWU8" + good.substr(4), "the file does not start with \"NWCX\""},
      {"a later version", later, "version 2, but this reader knows version 1"},
      {"cut short", good.substr(0, good.size() - 4), "file is 128 bytes, but its counts need 132"},
      {"no sentence tokens", contextFile(1, 0, 0, 0, le64({0}) + le32({0, 0}) + le32({0, 0})),
       "word count 1 is below 2 (the sentence tokens)"},
      {"a bit flipped", flipped, "checksum"},
      {"words out of order",
       contextFile(4, 0, 2, 0,
                   le64({0, 0, 1, 1}) + le32({0, 0, 0, 1, 2}) + le32({0, 0, 0, 0, 0}) +
                       std::string("ba\0\0", 4)),
       "word 3: not after the word before in byte order"},
      {"a second word that is none",
       contextFile(4, 1, 2, 0,
                   le64({0, 0, 1, 1}) + le32({0, 0, 0, 1, 2}) + le32({0, 0, 0, 1, 1}) + le32({4}) +
                       le32({one}) + std::string("ab\0\0", 4)),
       "pair 0: its second word is no word"},
      {"a count of zero",
       contextFile(4, 1, 2, 0,
                   le64({0, 0, 1, 1}) + le32({0, 0, 0, 1, 2}) + le32({0, 0, 0, 1, 1}) + le32({3}) +
                       le32({0}) + std::string("ab\0\0", 4)),
       "pair 0: its count is not a positive number"},
      {"rows that do not span the pairs",
       contextFile(4, 1, 2, 0,
                   le64({0, 0, 1, 1}) + le32({0, 0, 0, 1, 2}) + le32({0, 0, 0, 0, 0}) + le32({3}) +
                       le32({one}) + std::string("ab\0\0", 4)),
       "pair 0: the rows do not span the pairs"},
      {"an offset past the text",
       contextFile(4, 0, 2, 0,
                   le64({0, 0, 1, 1}) + le32({0, 5, 5, 2, 2}) + le32({0, 0, 0, 0, 0}) +
                       std::string("ab\0\0", 4)),
       "word 1: its offset is below the one before, or past the text"},
      {"a sentence token with letters",
       contextFile(
           3, 0, 1, 0,
           le64({0, 0, 1}) + le32({0, 1, 1, 1}) + le32({0, 0, 0, 0}) + std::string("a\0\0\0", 4)),
       "word 0: a sentence token with letters"},
  };
  for (const Case& c : cases) {
    const std::string got = refusalOf(c.bytes);
    EXPECT_EQ(got.substr(0, std::strlen(c.message)), c.message) << c.what << ": " << got;
  }
}

TEST(ContextFile, RefusesEverySingleBitFlip) {
  const std::string good = nearword::ContextModel::fromTexts({"The cat sat. A dog ran."}).bytes();
  for (size_t bit = 0; bit < 8 * good.size(); ++bit) {
    std::string flipped = good;
    flipped[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    EXPECT_NE(refusalOf(flipped), "") << "bit " << bit;
  }
}

TEST(ContextPairs, LearnsPairListsAndRefusesOneWithABadLine) {
  TempDir dir;
  writeFile(dir.path("pairs.txt"), "of the 500\r\nin the 300\n\nThe cat 2\n");
  const nearword::ContextModel m = nearword::ContextModel::fromPairs(dir.path("pairs.txt"));
  EXPECT_EQ(m.words(), 4u);  // of, the, in, cat
  EXPECT_EQ(m.pairs(), 3u);
  writeFile(dir.path("text.txt"), "the cat.");
  const nearword::ContextModel both =
      nearword::ContextModel::learn({dir.path("text.txt")}, {dir.path("pairs.txt")});
  EXPECT_EQ(both.pairs(), 5u);  // and (start, the), (cat, end)
  struct Case {
    const char* lines;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"of the 5\nin the\n", ":2: is not two words and a count"},
      {"of the 5\nin the 3 4\n", ":2: is not two words and a count"},
      {"of the five\n",
       ":1: has a count that is not a whole number from 1 to 18446744073709551615: \"five\""},
      {"of the 0\n", ":1: has a count that is not a whole number"},
      {"of the -3\n", ":1: has a count that is not a whole number"},
      {"of the 18446744073709551616\n", ":1: has a count that is not a whole number"},
      {"caf\xE9 au 3\n", ":1: has a word that is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    writeFile(dir.path("bad.txt"), c.lines);
    try {
      nearword::ContextModel::fromPairs(dir.path("bad.txt"));
      ADD_FAILURE() << c.lines;
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::BadPairList);
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(dir.path("bad.txt") + c.message, 0), 0u) << what;
      EXPECT_NE(what.find("; nothing written"), std::string::npos) << what;
    }
  }
  try {
    nearword::ContextModel::fromPairs(dir.path("missing.txt"));
    ADD_FAILURE();
  } catch (const nearword::Error& e) {
    EXPECT_EQ(e.kind(), nearword::ErrorKind::FileNotFound);
  }
}

TEST(ContextCorrection, FixesARealWordErrorThatWordByWordCorrectionKeeps) {
  TempDir dir;
  writeFile(dir.path("words.txt"),
            "i 90000\nwant 40000\nto 100000\ntoo 30000\ntwo 20000\ngo 50000\nhome 30000\n"
            "there 30000\ntheir 25000\nsee 20000\nsea 10000\nwe 60000\nwill 40000\n"
            "tomorrow 9000\n");
  nearword::compile(dir.path("words.txt"), dir.path("d.dict"));
  const nearword::Dictionary d = nearword::Dictionary::open(dir.path("d.dict"));
  // Text that says, many times over, which words go together.
  std::string prose;
  for (int k = 0; k < 30; ++k)
    prose +=
        "I want to go home. We want to go there tomorrow. I want to see. We will see the sea. "
        "We will go there. I will go there too. ";
  const nearword::ContextModel context = nearword::ContextModel::fromTexts({prose});
  const std::string typed = "I want too go their tomorow, and we will sea.";
  nearword::CorrectOptions plain;
  EXPECT_EQ(d.correct(typed, plain).text, "I want too go their tomorrow, and we will sea.");
  nearword::CorrectOptions inContext;
  inContext.context = &context;
  const nearword::Correction c = d.correct(typed, inContext);
  // "their" is two edits from "there", further than a right word's
  // candidates lie; "sea" is a word the text uses too.
  EXPECT_EQ(c.text, "I want to go their tomorrow, and we will sea.");
  ASSERT_EQ(c.edits.size(), 2u);
  EXPECT_EQ(c.edits[0].original, "too");
  EXPECT_EQ(c.edits[0].offset, 7u);
  EXPECT_GT(c.edits[0].score, 0);
  // "and" is no word of the dictionary, and nothing near it fits: kept,
  // and reported unknown.
  ASSERT_EQ(c.unknown.size(), 1u);
  EXPECT_EQ(c.unknown[0].original, "and");
}

TEST(ContextCorrection, JoinsTwoWordsOfAFlatListOnlyWithEvidence) {
  // A plain word list given one count says nothing of "may be" against
  // "maybe"; the counts of another list or a context model do.
  TempDir dir;
  writeFile(dir.path("flat.txt"), "may 1\nbe 1\nmaybe 1\nor 1\nin 1\norin 1\nit 1\nrain 1\n");
  nearword::compile(dir.path("flat.txt"), dir.path("flat.dict"));
  const nearword::Dictionary flat = nearword::Dictionary::open(dir.path("flat.dict"));
  EXPECT_EQ(flat.correct("it may be rain or in").text, "it may be rain or in");
  writeFile(dir.path("counted.txt"),
            "the 90000000\nthere 4000000\nfore 20000\ntherefore 9000000\n");
  nearword::compile(dir.path("counted.txt"), dir.path("counted.dict"));
  const nearword::Dictionary counted = nearword::Dictionary::open(dir.path("counted.dict"));
  EXPECT_EQ(counted.correct("there fore").text, "therefore");
  std::string prose;
  for (int k = 0; k < 40; ++k) prose += "It may rain. Maybe it will rain or snow. ";
  const nearword::ContextModel context = nearword::ContextModel::fromTexts({prose});
  nearword::CorrectOptions inContext;
  inContext.context = &context;
  EXPECT_EQ(flat.correct("it may be rain or in", inContext).text, "it may be rain or in");
}

TEST(ContextCorrection, KeepsAbbreviationsAndThePartsOfCompounds) {
  TempDir dir;
  writeFile(dir.path("words.txt"),
            "the 9000000\nmar 90000\ndo 9000000\nsurvey 900000\ntopsy 900\nmet 500000\n"
            "well 5000000\nknown 3000000\nman 900000\n");
  nearword::compile(dir.path("words.txt"), dir.path("d.dict"));
  const nearword::Dictionary d = nearword::Dictionary::open(dir.path("d.dict"));
  const nearword::ContextModel context = nearword::ContextModel::fromTexts(
      {"the man met the well known man. the survey. do the survey."});
  nearword::CorrectOptions inContext;
  inContext.context = &context;
  for (const nearword::CorrectOptions& options : {nearword::CorrectOptions{}, inContext}) {
    const bool withContext = options.context != nullptr;
    // Mr and Dr with their full stops are abbreviations, not Mar and Do;
    // turvy is part of a compound, not survey; a typo inside a compound
    // that gains much is still mended.
    EXPECT_EQ(d.correct("Mr. Smith met Dr. Jones", options).text, "Mr. Smith met Dr. Jones")
        << withContext;
    EXPECT_EQ(d.correct("the topsy-turvy man", options).text, "the topsy-turvy man") << withContext;
    EXPECT_EQ(d.correct("the well-knwon man", options).text, "the well-known man") << withContext;
    // Without its full stop a capital word is corrected as any other.
    EXPECT_EQ(d.correct("Teh man", options).text, "The man") << withContext;
  }
}

TEST(ContextSegmentation, PartsNumbersAndTakesThePairsOfAContextModel) {
  TempDir dir;
  writeFile(dir.path("words.txt"),
            "the 1000\nthem 900\nan 800\nman 50\nran 60\nfrom 900\nto 1000\nft 20\nday 300\n");
  nearword::compile(dir.path("words.txt"), dir.path("d.dict"));
  const nearword::Dictionary d = nearword::Dictionary::open(dir.path("d.dict"));
  EXPECT_EQ(d.segment("from3to10ft"), "from 3 to 10 ft");
  EXPECT_EQ(d.segment("the 2nd day, 11th, 3.5ft"), "the 2nd day, 11th, 3.5 ft");
  // By the frequencies alone, "them an" is likelier than "the man"; the
  // word pairs of a text about a man say otherwise.
  EXPECT_EQ(d.segment("themanran"), "them an ran");
  // Capitals that the case sets apart are an acronym, no word of the
  // dictionary though they are.
  EXPECT_EQ(d.segment("theNASAman"), "the NASA man");
  EXPECT_EQ(d.segment("FROMTHEDAY"), "FROM THE DAY");
  std::string prose;
  for (int k = 0; k < 20; ++k) prose += "The man ran. Then the man ran to them. ";
  const nearword::ContextModel context = nearword::ContextModel::fromTexts({prose});
  EXPECT_EQ(d.segment("themanran", 0, &context), "the man ran");
  EXPECT_EQ(d.segment("from3to10ft", 0, &context), "from 3 to 10 ft");
  EXPECT_EQ(d.segment("theNASAman", 0, &context), "the NASA man");
}

TEST(ContextCorrection, CapitalizedNounsAreNoSignOfANameWhereTheLanguageSaysSo) {
  // German writes every noun with a capital; its word lists are in lower
  // case. A capital inside a sentence then says nothing of a name.
  TempDir dir;
  writeFile(dir.path("de.txt"),
            "die 9000000\nstra\xC3\x9F"
            "e 2777806\nist 8000000\nlang 900000\n");
  nearword::CompileOptions utf8;
  utf8.utf8 = true;
  nearword::compile(dir.path("de.txt"), dir.path("de.dict"), utf8);
  const nearword::Dictionary d = nearword::Dictionary::open(dir.path("de.dict"));
  nearword::CorrectOptions german;
  german.capitalizedNouns = true;
  EXPECT_EQ(d.correct("Die Strase ist lang.").text, "Die Strase ist lang.");
  EXPECT_EQ(d.correct("Die Strase ist lang.", german).text,
            "Die Stra\xC3\x9F"
            "e ist lang.");
}

TEST(ContextCounter, PrunesWhatIsSeenLeastAndKeepsTheRestExact) {
  // A counter with room for 16 pairs and 32 words, fed pairs of rare
  // words (each seen once) between pairs of three common ones, as a
  // learner does: asking for room before each word and the ids again when
  // it was made. The common pairs come through with their whole counts,
  // and the tables read back.
  nearword::detail::ContextCounter counter(16, 32);
  const auto add = [&](const std::string& a, const std::string& b) {
    counter.pruneIfFull();
    const uint32_t x = counter.wordId(a), y = counter.wordId(b);
    counter.addWord(x, 1);
    counter.addWord(y, 1);
    counter.addPair(x, y, 1);
  };
  for (int k = 0; k < 200; ++k) {
    add("the", "cat");
    add("cat", "sat");
    add("rare" + std::to_string(k), "once" + std::to_string(k));
  }
  const nearword::detail::ContextTables t = counter.finish();
  EXPECT_LE(t.words(), 32u + 2);
  EXPECT_LE(t.seconds.size(), 16u);
  const nearword::detail::PairModel model(t);
  const auto id = [&](const char* w) { return model.idOf(w); };
  ASSERT_TRUE(id("the") && id("cat") && id("sat"));
  const auto countOf = [&](uint32_t a, uint32_t b) {
    for (uint32_t k = t.rowStarts[a]; k < t.rowStarts[a + 1]; ++k)
      if (t.seconds[k] == b) return t.pairCounts[k];
    return 0.0f;
  };
  EXPECT_EQ(countOf(*id("the"), *id("cat")), 200.0f);
  EXPECT_EQ(countOf(*id("cat"), *id("sat")), 200.0f);
  nearword::detail::ContextTables back;
  std::string error;
  EXPECT_TRUE(nearword::detail::readContextFile(nearword::detail::contextFileBytes(t), back, error))
      << error;
}
