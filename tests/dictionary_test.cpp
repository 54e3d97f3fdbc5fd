// The dictionary: compiled-file bytes, the loader and its refusals, the word
// trie, the dumps, and the word list -> file -> search round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nearword/nearword.h>

#include "support.h"

namespace {

using Records = std::vector<std::vector<uint8_t>>;

// A dictionary given four ways: the words in insertion order, the records of
// its compiled file, and its two Graphviz dumps.
struct Fixture {
  const char* name;
  WordList words;
  Records records;
  const char* trieDump;
  const char* arrayDump;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> kFixtures = {
      {"no words",
       {},
       {{0x00, 0x00, 0x00, 0xBF}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 0 [label=\"?\"];\n"
       "}\n"},
      {"a 5",
       {{"a", 5}},
       {{0x01, 0x00, 0x00, 0xBF}, {0x01, 0x00, 0x00, 0xE1}, {0x05, 0x00, 0x00, 0x80}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "1 [color=\"red\" ]; \n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "1 [label=\"\"];\n"
       "1 -> 2 [label=\"$\"];\n"
       "2 [color=red label=5];\n"
       "}\n"},
      // The end-of-word child of 'a' comes after its 'b' in the chain.
      {"b 2, ab 3, a 7",
       {{"b", 2}, {"ab", 3}, {"a", 7}},
       {{0x01, 0x00, 0x00, 0xBF},
        {0x02, 0x00, 0x00, 0x62},
        {0x02, 0x00, 0x00, 0xE1},
        {0x02, 0x00, 0x00, 0x80},
        {0x02, 0x00, 0x00, 0x62},
        {0x07, 0x00, 0x00, 0x80},
        {0x03, 0x00, 0x00, 0x80}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "0 -> 1 [label=\"b\"];\n"
       "0 -> 2 [label=\"a\"];\n"
       "2 -> 3 [label=\"b\"];\n"
       "2 [color=\"red\" ]; \n"
       "3 [color=\"red\" ]; \n"
       "1 [color=\"red\" ]; \n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 1 [label=\"b\"];\n"
       "0 -> 2 [label=\"a\"];\n"
       "1 [label=\"\"];\n"
       "1 -> 3 [label=\"$\"];\n"
       "2 [label=\"\"];\n"
       "2 -> 4 [label=\"b\"];\n"
       "2 -> 5 [label=\"$\"];\n"
       "3 [color=red label=2];\n"
       "4 [label=\"\"];\n"
       "4 -> 6 [label=\"$\"];\n"
       "5 [color=red label=7];\n"
       "6 [color=red label=3];\n"
       "}\n"},
      // The end-of-word child of 'a' stands first in its chain, yet its
      // record still ends the group.
      {"a 7, ab 3, b 2",
       {{"a", 7}, {"ab", 3}, {"b", 2}},
       {{0x01, 0x00, 0x00, 0xBF},
        {0x02, 0x00, 0x00, 0x61},
        {0x03, 0x00, 0x00, 0xE2},
        {0x03, 0x00, 0x00, 0x62},
        {0x07, 0x00, 0x00, 0x80},
        {0x02, 0x00, 0x00, 0x80},
        {0x03, 0x00, 0x00, 0x80}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "0 -> 2 [label=\"b\"];\n"
       "2 [color=\"red\" ]; \n"
       "1 [color=\"red\" ]; \n"
       "1 -> 3 [label=\"b\"];\n"
       "3 [color=\"red\" ]; \n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "0 -> 2 [label=\"b\"];\n"
       "1 [label=\"\"];\n"
       "1 -> 3 [label=\"b\"];\n"
       "1 -> 4 [label=\"$\"];\n"
       "2 [label=\"\"];\n"
       "2 -> 5 [label=\"$\"];\n"
       "3 [label=\"\"];\n"
       "3 -> 6 [label=\"$\"];\n"
       "4 [color=red label=7];\n"
       "5 [color=red label=2];\n"
       "6 [color=red label=3];\n"
       "}\n"},
      // 16,777,214 stays inline; the two larger ones take the escape, and the
      // escape word at 8 pushes the group of 'n' to 9. The array dump shows
      // the real frequencies and no record for the escape words.
      {"to 16777214, tea 16777215, ten 20000000",
       {{"to", 16777214}, {"tea", 16777215}, {"ten", 20000000}},
       {{0x01, 0x00, 0x00, 0xBF},
        {0x01, 0x00, 0x00, 0xF4},
        {0x02, 0x00, 0x00, 0x6F},
        {0x02, 0x00, 0x00, 0xE5},
        {0xFE, 0xFF, 0xFF, 0x80},
        {0x02, 0x00, 0x00, 0x61},
        {0x03, 0x00, 0x00, 0xEE},
        {0xFF, 0xFF, 0xFF, 0x80},
        {0xFF, 0xFF, 0xFF, 0x00},
        {0xFF, 0xFF, 0xFF, 0x80},
        {0x00, 0x2D, 0x31, 0x01}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "0 -> 1 [label=\"t\"];\n"
       "1 -> 2 [label=\"o\"];\n"
       "1 -> 3 [label=\"e\"];\n"
       "3 -> 4 [label=\"a\"];\n"
       "3 -> 5 [label=\"n\"];\n"
       "5 [color=\"red\" ]; \n"
       "4 [color=\"red\" ]; \n"
       "2 [color=\"red\" ]; \n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 1 [label=\"t\"];\n"
       "1 [label=\"\"];\n"
       "1 -> 2 [label=\"o\"];\n"
       "1 -> 3 [label=\"e\"];\n"
       "2 [label=\"\"];\n"
       "2 -> 4 [label=\"$\"];\n"
       "3 [label=\"\"];\n"
       "3 -> 5 [label=\"a\"];\n"
       "3 -> 6 [label=\"n\"];\n"
       "4 [color=red label=16777214];\n"
       "5 [label=\"\"];\n"
       "5 -> 7 [label=\"$\"];\n"
       "6 [label=\"\"];\n"
       "6 -> 9 [label=\"$\"];\n"
       "7 [color=red label=16777215];\n"
       "9 [color=red label=20000000];\n"
       "}\n"},
      // The documented trie-dump sample: an end-of-word node before a letter
      // node in its chain, and end-of-word lines ending in a blank.
      {"a 5, ab 3",
       {{"a", 5}, {"ab", 3}},
       {{0x01, 0x00, 0x00, 0xBF},
        {0x01, 0x00, 0x00, 0xE1},
        {0x02, 0x00, 0x00, 0x62},
        {0x05, 0x00, 0x00, 0x80},
        {0x03, 0x00, 0x00, 0x80}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "1 [color=\"red\" ]; \n"
       "1 -> 2 [label=\"b\"];\n"
       "2 [color=\"red\" ]; \n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "1 [label=\"\"];\n"
       "1 -> 2 [label=\"b\"];\n"
       "1 -> 3 [label=\"$\"];\n"
       "2 [label=\"\"];\n"
       "2 -> 4 [label=\"$\"];\n"
       "3 [color=red label=5];\n"
       "4 [color=red label=3];\n"
       "}\n"},
      // Trie-dump numbering: a node's followers in its chain (with their
      // subtrees) are numbered before its own subtree, without gaps.
      {"ab 1, ac 2, b 3",
       {{"ab", 1}, {"ac", 2}, {"b", 3}},
       {{0x01, 0x00, 0x00, 0xBF},
        {0x02, 0x00, 0x00, 0x61},
        {0x03, 0x00, 0x00, 0xE2},
        {0x03, 0x00, 0x00, 0x62},
        {0x03, 0x00, 0x00, 0xE3},
        {0x03, 0x00, 0x00, 0x80},
        {0x01, 0x00, 0x00, 0x80},
        {0x02, 0x00, 0x00, 0x80}},
       "digraph G {\n"
       "0 -> 0 [label=\"?\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "0 -> 2 [label=\"b\"];\n"
       "2 [color=\"red\" ]; \n"
       "1 -> 3 [label=\"b\"];\n"
       "1 -> 4 [label=\"c\"];\n"
       "4 [color=\"red\" ]; \n"
       "3 [color=\"red\" ]; \n"
       "}\n",
       "digraph G {\n"
       "0 [label=\"\"];\n"
       "0 -> 1 [label=\"a\"];\n"
       "0 -> 2 [label=\"b\"];\n"
       "1 [label=\"\"];\n"
       "1 -> 3 [label=\"b\"];\n"
       "1 -> 4 [label=\"c\"];\n"
       "2 [label=\"\"];\n"
       "2 -> 5 [label=\"$\"];\n"
       "3 [label=\"\"];\n"
       "3 -> 6 [label=\"$\"];\n"
       "4 [label=\"\"];\n"
       "4 -> 7 [label=\"$\"];\n"
       "5 [color=red label=3];\n"
       "6 [color=red label=1];\n"
       "7 [color=red label=2];\n"
       "}\n"},
  };
  return kFixtures;
}

TrieNode* newRoot() { return new TrieNode{nullptr, nullptr, '?', 0}; }

TrieNode* trieOf(const WordList& words) {
  TrieNode* root = newRoot();
  for (const auto& [w, f] : words) insert(root, w.c_str(), f);
  return root;
}

// The record bytes of a node array, without the count.
std::string bodyBytes(const std::vector<Node>& nodes) {
  return std::string(reinterpret_cast<const char*>(nodes.data()), nodes.size() * sizeof(Node));
}

std::string bodyBytes(const Records& records) { return dictionaryBytes(records).substr(4); }

// --- Byte fixtures -----------------------------------------------------------

TEST(CompiledFile, SaveDictionaryWritesTheDocumentedBytes) {
  TempDir dir;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    TrieNode* root = trieOf(f.words);
    const std::string path = dir.path("dict.bin");
    saveDictionary(root, path.c_str());
    EXPECT_EQ(readFile(path), dictionaryBytes(f.records));
    freeTrie(root);
  }
}

TEST(CompiledFile, LoaderReadsTheDocumentedBytesBackAndLogsTheCount) {
  TempDir dir;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.path("dict.bin");
    writeFile(path, dictionaryBytes(f.records));

    std::vector<Node> nodes;
    std::string error;
    int status = -7;
    ASSERT_TRUE(tryLoadDictionary(path.c_str(), nodes, error, status)) << error;
    EXPECT_EQ(bodyBytes(nodes), bodyBytes(f.records));

    std::vector<Node> logged;
    testing::internal::CaptureStderr();
    loadDictionary(path.c_str(), logged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Log] Read: " + std::to_string(f.records.size()) + " entries.\n");
    EXPECT_EQ(bodyBytes(logged), bodyBytes(f.records));
  }
}

TEST(CompiledFile, EndOfWordRecordsHoldTheirFrequencies) {
  // Inline up to 16,777,214, in the escape word from 16,777,215 on.
  const struct {
    Records records;
    int32_t freq;
  } cases[] = {
      {{{0xFE, 0xFF, 0xFF, 0x80}}, 16777214},
      {{{0xFF, 0xFF, 0xFF, 0x80}, {0xFF, 0xFF, 0xFF, 0x00}}, 16777215},
      {{{0xFF, 0xFF, 0xFF, 0x80}, {0x00, 0x2D, 0x31, 0x01}}, 20000000},
      {{{0xFF, 0xFF, 0xFF, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}}, 2147483647},
  };
  for (const auto& c : cases) {
    std::vector<Node> nodes(c.records.size());
    std::memcpy(nodes.data(), bodyBytes(c.records).data(), nodes.size() * sizeof(Node));
    EXPECT_EQ(frequencyAt(&nodes[0]), c.freq);
  }
}

TEST(CompiledFile, LoadingReplacesWhatTheArrayHeld) {
  TempDir dir;
  const Fixture& a5 = fixtures()[1];
  const std::string path = dir.path("a.bin");
  writeFile(path, dictionaryBytes(a5.records));
  std::vector<Node> nodes(10, Node{123, 45, 1});
  std::string error;
  int status = 0;
  ASSERT_TRUE(tryLoadDictionary(path.c_str(), nodes, error, status)) << error;
  EXPECT_EQ(bodyBytes(nodes), bodyBytes(a5.records));
}

TEST(CompiledFile, WritingIntoAMissingFolderCreatesNothingAndSaysNothing) {
  TempDir dir;
  const std::string path = dir.path("no-such-folder/out");
  TrieNode* root = trieOf({{"a", 5}});
  const std::vector<Node> nodes = compileTrie(root);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  saveDictionary(root, path.c_str());
  printDictionary(static_cast<const TrieNode*>(root), path.c_str());
  printDictionary(nodes, path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The array dump still reports its record count.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nodes: 3\n");
  std::ifstream probe(path);
  EXPECT_FALSE(probe.good());
  freeTrie(root);
}

// --- Writer refusals ---------------------------------------------------------

TEST(Flattening, RefusesWhatTheFormatCannotHold) {
  const struct {
    const char* what;
    WordList words;
    const char* message;
  } cases[] = {
      // Keeping the low 7 bits would fold 0xE9 onto 'i' and 0x80 onto the
      // end-of-word mark.
      {"letter 0xE9", {{"caf\xE9", 1}}, "Letter byte outside 1-127."},
      {"letter 0x80", {{"\x80", 1}}, "Letter byte outside 1-127."},
      // -1 would become the frequency escape without an escape word.
      {"frequency -1", {{"a", -1}}, "Negative frequency."},
      {"frequency INT32_MIN",
       {{"ab", 1}, {"b", std::numeric_limits<int32_t>::min()}},
       "Negative frequency."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrieNode* root = trieOf(c.words);
    std::vector<Node> nodes{Node{0, kRootLetter, 1}};
    try {
      convertToVec(root, nodes);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    freeTrie(root);
  }
}

// --- Malformed files -----------------------------------------------------------

// One record from its fields.
std::vector<uint8_t> rec(uint32_t value, uint8_t letter, bool last) {
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
          static_cast<uint8_t>((value >> 16) & 0xFF),
          static_cast<uint8_t>(letter | (last ? 0x80 : 0))};
}

std::string le32(int32_t n) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &n, 4);
  return s;
}

// A single word of `length` letters 'a', compiled by the writer.
std::string chainFile(int length) {
  const std::vector<Node> nodes =
      compileWords({{std::string(static_cast<size_t>(length), 'a'), 1}});
  return le32(static_cast<int32_t>(nodes.size())) + bodyBytes(nodes);
}

TEST(Loader, RefusesMalformedFilesEachWithItsOwnMessage) {
  const struct {
    const char* what;
    std::string bytes;
    const char* fault;
    // What a pipe gets where it differs: its size shows only at its end,
    // and a first word of 0 makes it a UTF-8 dictionary's.
    const char* pipeFault = nullptr;
  } cases[] = {
      {"empty file", "", "file is 0 bytes, too short for the 4-byte record count"},
      {"three bytes", std::string("\x01\x00\x00", 3),
       "file is 3 bytes, too short for the 4-byte record count"},
      {"count 0", le32(0), "record count 0 is below 1",
       "file is 4 bytes, too short for the 24-byte header"},
      {"negative count", le32(-1) + dictionaryBytes({rec(0, '?', true)}).substr(4),
       "record count -1 is below 1"},
      {"a record more than counted", dictionaryBytes({rec(0, '?', true)}) + std::string(4, '\0'),
       "file is 12 bytes, but 1 records need 8", "file is more than 8 bytes, but 1 records need 8"},
      {"a record less than counted",
       le32(3) + bodyBytes(Records{rec(1, '?', true), rec(1, 'a', true)}),
       "file is 12 bytes, but 3 records need 16"},
      // Refused before any allocation for the forged count.
      {"forged huge count", le32(2147483647) + bodyBytes(Records{rec(0, '?', true)}),
       "file is 8 bytes, but 2147483647 records need 8589934592"},
      {"root group outside the array", dictionaryBytes({rec(1, '?', true)}),
       "record 0: root group at 1 lies outside the 1 records"},
      {"letter record with child offset 0",
       dictionaryBytes({rec(1, '?', true), rec(0, 'a', true), rec(5, 0, true)}),
       "record 1: letter record with child offset 0"},
      {"child group outside the array",
       dictionaryBytes({rec(1, '?', true), rec(5, 'a', true), rec(5, 0, true)}),
       "record 1: child group at 6 lies outside the 3 records"},
      // The group of 'a' has no record with `last`, so it would run on past
      // the end of the array; its final record is refused for that.
      {"sibling group running past the end",
       dictionaryBytes({rec(1, '?', true), rec(1, 'a', true), rec(5, 0, false)}),
       "record 2: end-of-word record is not the last of its group"},
      {"end-of-word record not last",
       dictionaryBytes({rec(1, '?', true), rec(5, 0, false), rec(1, 'a', true), rec(2, 0, true)}),
       "record 1: end-of-word record is not the last of its group"},
      {"frequency escape at the end of the array",
       dictionaryBytes({rec(1, '?', true), rec(1, 'a', true), rec(kFrequencyEscape, 0, true)}),
       "record 2: frequency escape without its escape word"},
      {"negative escape word",
       dictionaryBytes({rec(1, '?', true),
                        rec(1, 'a', true),
                        rec(kFrequencyEscape, 0, true),
                        {0x00, 0x00, 0x00, 0x80}}),
       "record 3: escape word holds a negative frequency"},
      {"root group starting at an escape word",
       dictionaryBytes({rec(2, '?', true), rec(kFrequencyEscape, 0, true), rec(5, 0, false)}),
       "record 2: a child group starts at an escape word"},
      {"child group starting at an escape word",
       dictionaryBytes({rec(1, '?', true), rec(2, 'a', false), rec(kFrequencyEscape, 0, true),
                        rec(5, 0, false)}),
       "record 3: a child group starts at an escape word"},
      // An escaped end-of-word record without `last`: a reader going through
      // the group would take the escape word for a sibling.
      {"group running into an escape word",
       dictionaryBytes({rec(1, '?', true),
                        rec(1, 'a', true),
                        rec(kFrequencyEscape, 0, false),
                        {0x00, 0x2D, 0x31, 0x01}}),
       "record 2: end-of-word record is not the last of its group"},
      // The reachable records must form a tree, or a small file could hold
      // exponentially many paths for a walk to follow.
      {"two parents of one group",
       dictionaryBytes({rec(1, '?', true), rec(2, 'a', false), rec(1, 'b', true), rec(5, 0, true)}),
       "record 2: child group at 3 already has a parent"},
      {"a group starting inside another",
       dictionaryBytes({rec(1, '?', true), rec(2, 'a', false), rec(2, 'b', true),
                        rec(2, 'x', false), rec(1, 0, true), rec(2, 0, true)}),
       "record 4: a child group starts inside the group that starts at record 3"},
      {"a letter twice in a group",
       dictionaryBytes({rec(1, '?', true), rec(2, 'a', false), rec(2, 'a', true), rec(1, 0, true),
                        rec(2, 0, true)}),
       "record 2: letter 97 appears twice in the group that starts at record 1"},
      // Letters at depths 0..1023: the 1024th letter would overrun the
      // 1024-byte word buffer with its terminator.
      {"trie path of 1024 letters", chainFile(1024),
       "record 1024: trie path deeper than 1023 letters"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path("bad.bin");
    writeFile(path, c.bytes);
    // What the caller held stays as it was.
    std::vector<Node> nodes{Node{5, 0, 1}};
    std::string error;
    int status = 0;
    EXPECT_FALSE(tryLoadDictionary(path.c_str(), nodes, error, status));
    EXPECT_EQ(error, "Invalid dictionary: " + path + ": " + c.fault);
    EXPECT_EQ(status, 3);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].value, 5u);
    // Every way into a dictionary refuses it alike: opened read or mapped,
    // from memory, through a pipe (which learns a file is too long only
    // from the byte that runs on).
    EXPECT_EQ(refusalOfEveryDoor(c.bytes, c.pipeFault), c.fault);
  }
}

TEST(Loader, RefusesAPathItCannotRead) {
  TempDir dir;
  const std::string cases[] = {dir.path("missing.bin"), dir.path("")};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    std::vector<Node> nodes;
    std::string error;
    int status = 0;
    EXPECT_FALSE(tryLoadDictionary(path.c_str(), nodes, error, status));
    EXPECT_EQ(error, "File not found: " + path);
    EXPECT_EQ(status, 255);
    try {
      nearword::Dictionary::open(path);
      ADD_FAILURE() << "opened";
    } catch (const nearword::Error& e) {
      EXPECT_EQ(nearword::ErrorKind::FileNotFound, e.kind());
      EXPECT_EQ(255, exitStatusOf(e.kind()));
      EXPECT_EQ(error, e.what());
    }
  }
}

TEST(Loader, AcceptsTheLongestWordAndFindsIt) {
  TempDir dir;
  const std::string path = dir.path("long.bin");
  writeFile(path, chainFile(kMaxWordLength));
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  ASSERT_TRUE(tryLoadDictionary(path.c_str(), nodes, error, status)) << error;
  const std::string word(kMaxWordLength, 'a');
  for (int budget : {0, 1}) {
    EXPECT_EQ(searchLines(levenstein, nodes, word, budget),
              std::vector<std::string>{matchLine(word.c_str(), 1, 0)});
    EXPECT_EQ(searchLines(levensteinReference, nodes, word, budget),
              std::vector<std::string>{matchLine(word.c_str(), 1, 0)});
  }
}

// --- Word trie ---------------------------------------------------------------

// A child chain written out in order: a letter node as its byte (\xHH when
// not printable) with its chain in brackets, an end-of-word node as $freq.
std::string shape(const TrieNode* chain) {
  std::string s;
  for (const TrieNode* t = chain; t != nullptr; t = t->sibling) {
    if (!s.empty()) s += ' ';
    const auto c = static_cast<unsigned char>(t->letter);
    if (c == 0) {
      s += '$' + std::to_string(t->freq);
      if (t->child != nullptr) s += "{has children}";
      continue;
    }
    if (c > 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
    if (t->freq != 0) s += "{freq " + std::to_string(t->freq) + "}";
    s += '[' + shape(t->child) + ']';
  }
  return s;
}

TEST(WordList, BuildsTheTrieThatTheStreamRulesGive) {
  const struct {
    const char* what;
    std::string text;
    const char* trie;
  } cases[] = {
      {"empty file", "", ""},
      {"whitespace only", " \t\r\n\v\f\n", ""},
      {"word before its extension: end-of-word node first", "a 5\nab 3\n", "a[$5 b[$3]]"},
      {"extension before the word: end-of-word node last", "ab 3\na 5\n", "a[b[$3] $5]"},
      {"a repeated word keeps its first frequency", "cat 4\ndog 1\ncat 9\n",
       "c[a[t[$4]]] d[o[g[$1]]]"},
      {"pairs across and within lines", "a\n1 b 2 c\t3", "a[$1] b[$2] c[$3]"},
      {"digits end the frequency, the rest is the next word", "apple 12pear 3",
       "a[p[p[l[e[$12]]]]] p[e[a[r[$3]]]]"},
      {"an unreadable frequency keeps the word with 0 and stops", "apple x pear 3",
       "a[p[p[l[e[$0]]]]]"},
      {"one above INT32_MAX is unreadable", "big 2147483648 next 1", "b[i[g[$0]]]"},
      {"INT32_MAX is read", "big 2147483647 next 1", "b[i[g[$2147483647]]] n[e[x[t[$1]]]]"},
      {"a sign is read", "neg -4 pos +6", "n[e[g[$-4]]] p[o[s[$6]]]"},
      {"bytes from 0x80 are stored unchanged", "caf\xC3\xA9 2\n", "c[a[f[\\xC3[\\xA9[$2]]]]]"},
      {"a last word without frequency gets 0", "one 1\nlast", "o[n[e[$1]]] l[a[s[t[$0]]]]"},
      {"a last pair without newline", "one 1", "o[n[e[$1]]]"},
      {"a token starting with a zero byte is the empty word", std::string("\0x 4 b 1", 8),
       "$4 b[$1]"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path("words.txt");
    writeFile(path, c.text);
    TrieNode* root = parseDictionary(path.c_str());
    EXPECT_EQ(root->letter, '?');
    EXPECT_EQ(root->freq, 0);
    EXPECT_EQ(root->sibling, nullptr);
    EXPECT_EQ(shape(root->child), c.trie);
    freeTrie(root);
  }
}

TEST(WordList, InsertKeepsTheFirstFrequencyOfARepeatedWord) {
  TrieNode* root = newRoot();
  insert(root, "ab", 3);
  insert(root, "a", 5);
  insert(root, "ab", 9);
  insert(root, "a", -2);
  insert(root, "", 8);
  EXPECT_EQ(shape(root->child), "a[b[$3] $5] $8");
  freeTrie(root);
}

TEST(WordListDeathTest, MissingFileEndsTheProcessWith255) {
  TempDir dir;
  const std::string path = dir.path("missing.txt");
  EXPECT_EXIT(parseDictionary(path.c_str()), testing::ExitedWithCode(255),
              "^File not found: " + path + "\n$");
}

// --- Dumps -------------------------------------------------------------------

TEST(Dumps, TrieDumpIsByteExact) {
  TempDir dir;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    TrieNode* root = trieOf(f.words);
    std::ostringstream out;
    printDictionary(static_cast<const TrieNode*>(root), out);
    EXPECT_EQ(out.str(), f.trieDump);

    // The file form replaces what the file held.
    const std::string path = dir.path("trie.dot");
    writeFile(path, std::string(5000, 'x'));
    printDictionary(static_cast<const TrieNode*>(root), path.c_str());
    EXPECT_EQ(readFile(path), f.trieDump);
    freeTrie(root);
  }
}

TEST(Dumps, ArrayDumpIsByteExactAndPrintsTheRecordCount) {
  TempDir dir;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    std::vector<Node> nodes(f.records.size());
    std::memcpy(nodes.data(), bodyBytes(f.records).data(), nodes.size() * sizeof(Node));
    const std::string count = "Nodes: " + std::to_string(nodes.size()) + "\n";

    std::ostringstream out;
    testing::internal::CaptureStdout();
    printDictionary(nodes, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), count);
    EXPECT_EQ(out.str(), f.arrayDump);

    const std::string path = dir.path("array.dot");
    writeFile(path, std::string(5000, 'x'));
    testing::internal::CaptureStdout();
    printDictionary(nodes, path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), count);
    EXPECT_EQ(readFile(path), f.arrayDump);
  }
}

// --- Round trips -------------------------------------------------------------

// Word list text -> parseDictionary -> saveDictionary -> tryLoadDictionary.
std::vector<Node> compileThroughFiles(const TempDir& dir, const std::string& listPath) {
  TrieNode* root = parseDictionary(listPath.c_str());
  const std::string dictPath = dir.path("round-trip.bin");
  saveDictionary(root, dictPath.c_str());
  freeTrie(root);
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  EXPECT_TRUE(tryLoadDictionary(dictPath.c_str(), nodes, error, status)) << error;
  return nodes;
}

std::string randomWord(std::mt19937& rng, int minLength, int maxLength,
                       const std::string& alphabet) {
  std::uniform_int_distribution<int> len(minLength, maxLength);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string w;
  for (int i = len(rng); i > 0; --i) w.push_back(alphabet[pick(rng)]);
  return w;
}

TEST(RoundTrip, RandomWordListsAnswerLikeBruteForce) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  // Few letters, so that words share prefixes and lie close together; quote,
  // backslash and control bytes are word bytes like any other.
  const std::string alphabet = "abcdeA'\"\\\x01\x7F";
  TempDir dir;
  for (int round = 0; round < 30; ++round) {
    WordList words;
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 80);
    for (int i = 0; i < count; ++i) {
      std::string w = randomWord(rng, 1, 8, alphabet);
      int32_t f;
      switch (rng() % 6) {
        case 0: f = static_cast<int32_t>(16777214 + rng() % 3); break;  // around the escape
        case 1: f = static_cast<int32_t>(rng() % 2147483648u); break;
        default: f = static_cast<int32_t>(rng() % 100); break;
      }
      // Repeated words, whose first frequency counts.
      if (!words.empty() && rng() % 8 == 0) w = words[rng() % words.size()].first;
      text += w + (rng() % 2 ? " " : "\t") + std::to_string(f) + (rng() % 3 ? "\n" : " ");
      words.emplace_back(w, f);
    }
    const std::string listPath = dir.path("words.txt");
    writeFile(listPath, text);
    const std::vector<Node> nodes = compileThroughFiles(dir, listPath);
    ASSERT_FALSE(nodes.empty());
    BruteForceScan scan(words);
    for (int qi = 0; qi < 20; ++qi) {
      const std::string query = randomWord(rng, 0, 8, alphabet + "\xE9");
      for (int budget = 0; budget <= 3; ++budget) {
        SCOPED_TRACE("round " + std::to_string(round) + " query '" + query + "' budget " +
                     std::to_string(budget));
        const auto expected = bruteForce(words, query, budget);
        EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
        EXPECT_EQ(searchLines(levensteinReference, nodes, query, budget), expected);
        // The scan that stands in for bruteForce on the real list below.
        EXPECT_EQ(scan.lines(query, budget), expected);
      }
    }
  }
}

TEST(RoundTrip, RealEnglishListAnswersRealMisspellingsLikeBruteForce) {
  const std::string listPath = dataDir() + "/subtlex-en.txt";
  const std::string queriesPath = dataDir() + "/queries-public.tsv";
  if (dataMissing(listPath) || dataMissing(queriesPath))
    GTEST_SKIP() << "needs " << listPath << " and " << queriesPath
                 << " (NEARWORD_DATA names the data folder)";

  WordList words;
  {
    std::ifstream in(listPath);
    std::string w;
    int32_t f;
    while (in >> w >> f) words.emplace_back(w, f);
  }
  ASSERT_EQ(words.size(), 74286u);
  std::vector<std::string> misspellings;
  {
    std::ifstream in(queriesPath);
    std::string line;
    while (std::getline(in, line)) misspellings.push_back(line.substr(0, line.find('\t')));
  }
  ASSERT_FALSE(misspellings.empty());

  TempDir dir;
  const std::vector<Node> nodes = compileThroughFiles(dir, listPath);
  ASSERT_FALSE(nodes.empty());
  BruteForceScan scan(words);

  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  for (int i = 0; i < 300; ++i) {
    const std::string& query = misspellings[rng() % misspellings.size()];
    // Ranked by distance first, so the answer for a smaller budget is the
    // front of the one for 3 (the distance ends each line).
    const std::vector<std::string> all = scan.lines(query, 3);
    for (int budget = 0; budget <= 3; ++budget) {
      SCOPED_TRACE("query '" + query + "' budget " + std::to_string(budget));
      std::vector<std::string> expected;
      for (const std::string& line : all)
        if (std::stoi(line.substr(line.rfind(' ') + 1)) <= budget) expected.push_back(line);
      EXPECT_EQ(searchLines(levenstein, nodes, query, budget), expected);
    }
  }
}

// Building a trie level by level over the list must give the trie that
// inserting the words one by one gives: the same chains in the same order
// (the trie dump shows them, end-of-word nodes included) and the same
// first frequencies.
TEST(WordTrie, InsertAllBuildsTheTrieThatInsertBuilds) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with NEARWORD_SEED)");
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; ++round) {
    // Short words over a few bytes, so that prefixes, duplicates, empty
    // words, zero bytes and bytes of 128 and more all occur.
    std::vector<std::string> words(rng() % 40);
    for (std::string& w : words)
      for (int n = static_cast<int>(rng() % 6); n > 0; --n) w.push_back("ab\0\xe9z"[rng() % 5]);
    TrieNode* one = new TrieNode{nullptr, nullptr, '?', 0};
    TrieNode* all = new TrieNode{nullptr, nullptr, '?', 0};
    std::vector<WordEntry> entries;
    for (const std::string& w : words) {
      const auto freq = static_cast<int32_t>(rng() % 100) - 10;
      insert(one, w.c_str(), freq);
      entries.push_back({w.data(), static_cast<uint32_t>(w.size()), freq});
    }
    insertAll(all, entries);
    std::ostringstream expected, actual;
    printDictionary(one, expected);
    printDictionary(all, actual);
    EXPECT_EQ(actual.str(), expected.str()) << "round " << round;
    // The dump shows no frequencies: compare them along the chains.
    std::vector<std::pair<const TrieNode*, const TrieNode*>> pending{{one, all}};
    while (!pending.empty()) {
      const auto [a, b] = pending.back();
      pending.pop_back();
      ASSERT_EQ(a->letter, b->letter);
      ASSERT_EQ(a->freq, b->freq);
      ASSERT_EQ(a->child == nullptr, b->child == nullptr);
      ASSERT_EQ(a->sibling == nullptr, b->sibling == nullptr);
      if (a->child != nullptr) pending.emplace_back(a->child, b->child);
      if (a->sibling != nullptr) pending.emplace_back(a->sibling, b->sibling);
    }
    freeTrie(one);
    freeTrie(all);
  }
}

}  // namespace
