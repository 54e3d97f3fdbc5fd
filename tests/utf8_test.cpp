// UTF-8 dictionaries: the second compiled format (its bytes, checksum and
// refusals), the compile tool's --utf8, and the search over code points
// against a brute-force scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include <nearword/nearword.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <utf8proc.h>

#include "compact_format.h"
#include "crc.h"
#include "letter_fold.h"
#include "open_dictionary.h"
#include "reader.h"
#include "support.h"
#include "utf8_format.h"
#include "utf8_text.h"

namespace {

// --- The format ----------------------------------------------------------------

std::vector<Utf8Node> compileUtf8(const std::vector<std::pair<std::string, int32_t>>& words) {
  std::vector<WordEntry> entries;
  for (const auto& [w, f] : words)
    entries.push_back({w.data(), static_cast<uint32_t>(w.size()), f});
  return compileUtf8Words(entries);
}

// Little-endian bytes of 32-bit words.
std::string le32(const std::vector<uint32_t>& words) {
  std::string bytes;
  for (const uint32_t w : words)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(w >> (8 * k) & 0xFF));
  return bytes;
}

// A file of the second format around `records` (head, value pairs), with
// the checksum and word count that they call for, unless given.
std::string utf8File(const std::vector<std::pair<uint32_t, uint32_t>>& records, int64_t words = -1,
                     int64_t checksum = -1) {
  std::string body;
  uint32_t ends = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    body += le32({records[i].first, records[i].second});
    if (i > 0 && (records[i].first & kUtf8LetterMask) == 0) ++ends;
  }
  const uint32_t crc = crc32c(0, body.data(), body.size());
  return le32({0}) + "NWU8" +
         le32({1, static_cast<uint32_t>(records.size()),
               words < 0 ? ends : static_cast<uint32_t>(words),
               checksum < 0 ? crc : static_cast<uint32_t>(checksum)}) +
         body;
}

TEST(Utf8Format, ChecksumsGiveTheStandardCheckValues) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the error model's
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c(0, "", 0), 0u);
  // Continued in pieces, of every length about the 8-byte steps.
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  const uint32_t whole = crc32c(0, text.data(), text.size());
  for (size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(crc32c(crc32c(0, text.data(), cut), text.data() + cut, text.size() - cut), whole)
        << "cut at " << cut;
  EXPECT_EQ(whole, 0x1B977346u) << "of the sentence, by an independent implementation";
}

TEST(Utf8Format, WritesTwoWordDictionaryByteForByte) {
  // The worked example of docs/format.md: "té 3" and "to 5". The group of t
  // holds o (U+006F) before é (U+00E9), whatever the order of the list.
  const std::string expected =
      std::string("\x00\x00\x00\x00NWU8\x01\x00\x00\x00\x06\x00\x00\x00\x02\x00\x00\x00", 20) +
      std::string("\x05\x8f\xf1\x53", 4) +
      std::string(
          "\x3F\x00\x00\x80\x01\x00\x00\x00"   // 0: root, group at 1
          "\x74\x00\x00\x80\x01\x00\x00\x00"   // 1: t, last, group at 2
          "\x6F\x00\x00\x00\x02\x00\x00\x00"   // 2: o, group at 4
          "\xE9\x00\x00\x80\x02\x00\x00\x00"   // 3: é, last, group at 5
          "\x00\x00\x00\x80\x05\x00\x00\x00"   // 4: end of to, 5
          "\x00\x00\x00\x80\x03\x00\x00\x00",  // 5: end of té, 3
          48);
  EXPECT_EQ(utf8DictionaryBytes(compileUtf8({{"té", 3}, {"to", 5}})), expected);
  EXPECT_EQ(utf8DictionaryBytes(compileUtf8({{"to", 5}, {"té", 3}, {"to", 9}})), expected)
      << "list order and later entries of a word change nothing";
}

TEST(Utf8Format, WritesEveryLengthOfLetter) {
  struct Case {
    const char* word;
    uint32_t letter;
    const char* what;
  };
  const Case cases[] = {
      {"a", 0x61, "one byte"},
      {"ж", 0x436, "two bytes"},
      {"中", 0x4E2D, "three bytes"},
      {"\xF0\x9F\x98\x80", 0x1F600, "four bytes"},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, "the last code point"},
  };
  for (const Case& c : cases) {
    const std::vector<Utf8Node> records = compileUtf8({{c.word, 1}});
    ASSERT_EQ(records.size(), 3u) << c.what;
    EXPECT_EQ(records[1].head, 0x80000000u | c.letter) << c.what;
    EXPECT_EQ(records[1].value, 1u) << c.what;
    EXPECT_EQ(records[2].head, 0x80000000u) << c.what;
  }
}

TEST(Utf8Format, EmptyListIsTheRootAlone) {
  EXPECT_EQ(utf8DictionaryBytes(compileUtf8({})),
            le32({0}) + "NWU8" + le32({1, 1, 0, 0xD39E0A25u, 0x8000003Fu, 0}));
}

// The loader's verdict on a file: "" when it loads, else its message after
// "Invalid dictionary: PATH: ".
// "Invalid dictionary: PATH: ", the same from every way into a dictionary
// (a pipe's given apart where it differs).
std::string loadVerdict(const std::string& bytes, const char* pipeMessage = nullptr) {
  return refusalOfEveryDoor(bytes, pipeMessage);
}

TEST(Utf8Format, RefusesMalformedFiles) {
  const uint32_t L = 0x80000000;  // the last flag
  const std::string good =
      utf8File({{L | '?', 1}, {L | 't', 1}, {0x6F, 2}, {L | 0xE9, 2}, {L, 5}, {L, 3}});
  ASSERT_EQ(loadVerdict(good), "");
  std::string flipped = good;
  flipped[24 + 8 * 4 + 4] ^= 0x10;  // the frequency of "to": 5 becomes 21
  std::string badMagic = good;
  badMagic[7] = '9';
  std::string laterVersion = good;
  laterVersion[8] = 3;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    const char* pipeMessage = nullptr;  // where a pipe's differs
  };
  // A file that does not start with the zero word and the magic is the
  // first format's to refuse; a pipe is told by its first word alone.
  const std::vector<Case> cases = {
      {"a first-format file",
       std::string("\x03\x00\x00\x00\x01\x00\x00\xBF\x01\x00\x00\xE1\x05\x00\x00\x80", 16), ""},
      {"a longer first-format file",
       le32({6, 0xBF000001, 0xE2000001, 0xE9000001, 0xE7000001, 0x80000005, 0}),
       "record 5: end-of-word record is not the last of its group"},
      {"another magic", badMagic, "record count 0 is below 1",
       "the magic after the zero word is 0x4E575539, not \"NWU8\""},
      {"a later version", laterVersion, "version 3, but this reader knows versions 1 and 2"},
      {"no records", le32({0}) + "NWU8" + le32({1, 0, 0, 0}), "record count 0 is below 1"},
      {"a record missing", good.substr(0, good.size() - 8),
       "file is 64 bytes, but 6 records need 72"},
      {"a byte too many", good + "x", "file is 73 bytes, but 6 records need 72",
       "file is more than 72 bytes, but 6 records need 72"},
      {"one bit flipped", flipped,
       "the records' CRC-32C is 0x4AD85716, the header says 0x53F18F05 (the file is damaged, or "
       "changed while it was read)"},
      {"a surrogate letter", utf8File({{L | '?', 1}, {L | 0xD800, 1}, {L, 1}}),
       "record 1: letter U+D800 is a surrogate"},
      {"the last surrogate", utf8File({{L | '?', 1}, {L | 0xDFFF, 1}, {L, 1}}),
       "record 1: letter U+DFFF is a surrogate"},
      {"a letter above U+10FFFF", utf8File({{L | '?', 1}, {L | 0x110000, 1}, {L, 1}}),
       "record 1: letter 0x110000 lies above U+10FFFF"},
      {"reserved bits set", utf8File({{L | '?', 1}, {L | 0x200000 | 'a', 1}, {L, 1}}),
       "record 1: head 0x80200061 has bits 21-30 set"},
      {"a child offset outside", utf8File({{L | '?', 1}, {L | 'a', 2}, {L, 1}}),
       "record 1: child group at 3 lies outside the 3 records"},
      {"a child offset of 0", utf8File({{L | '?', 1}, {L | 'a', 0}, {L, 1}}),
       "record 1: letter record with child offset 0"},
      {"letters out of order", utf8File({{L | '?', 1}, {'b', 2}, {L | 'a', 2}, {L, 1}, {L, 1}}),
       "record 2: letter U+0061 follows U+0062 in the group that starts at record 1 (letters "
       "ascend)"},
      {"a letter twice", utf8File({{L | '?', 1}, {'a', 2}, {L | 'a', 2}, {L, 1}, {L, 1}}),
       "record 2: letter U+0061 follows U+0061 in the group that starts at record 1 (letters "
       "ascend)"},
      {"an end of word before a letter", utf8File({{L | '?', 1}, {0, 1}, {L | 'a', 1}, {L, 1}}),
       "record 1: end-of-word record is not the last of its group"},
      {"a negative frequency", utf8File({{L | '?', 1}, {L | 'a', 1}, {L, 0x80000000}}),
       "record 2: frequency 2147483648 is above 2147483647"},
      {"a record in no group", utf8File({{L | '?', 1}, {L | 'a', 1}, {L, 1}, {L, 2}}),
       "record 3: record lies in no sibling group"},
      {"two parents", utf8File({{L | '?', 1}, {'a', 2}, {L | 'b', 1}, {L, 1}}),
       "record 2: child group at 3 already has a parent"},
      {"a group inside a group", utf8File({{L | '?', 1}, {'a', 1}, {L | 'b', 1}, {L, 1}}),
       "record 2: a child group starts inside the group that starts at record 1"},
      {"a group past the end", utf8File({{L | '?', 1}, {L | 'a', 1}, {'b', 1}}),
       "record 2: child group at 3 lies outside the 3 records"},
      {"a root that is no root", utf8File({{L | 'a', 1}, {L, 1}}),
       "record 0: root record has head 0x80000061, expected 0x8000003F (letter '?', last)"},
      {"a root group elsewhere", utf8File({{L | '?', 2}, {L, 1}, {L, 1}}),
       "record 0: root group at 2, expected 1, right behind the root"},
      {"a word count that differs", utf8File({{L | '?', 1}, {L | 'a', 1}, {L, 1}}, 2),
       "the records hold 1 words, the header says 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(loadVerdict(c.bytes, c.pipeMessage), c.message) << c.what;
}

TEST(Utf8Format, RefusalsHaveTheirKinds) {
  // Inside the library a refusal carries its kind beside its message: a
  // header, the records, and a checksum that differs (what a file damaged
  // or written into while it was read shows).
  const uint32_t L = 0x80000000;
  const std::string good = utf8File({{L | '?', 1}, {L | 'a', 1}, {L, 1}});
  std::string flipped = good;
  flipped[24 + 8 * 2 + 4] ^= 0x01;
  std::string later = good;
  later[8] = 3;
  struct Case {
    const char* what;
    std::string bytes;
    LoadFault fault;
  };
  const std::vector<Case> cases = {
      {"a later version", later, LoadFault::kBadHeader},
      {"a checksum that differs", flipped, LoadFault::kBadChecksum},
      {"a child outside", utf8File({{L | '?', 1}, {L | 'a', 2}, {L, 1}}), LoadFault::kBadRecords},
      {"a word count that differs", utf8File({{L | '?', 1}, {L | 'a', 1}, {L, 1}}, 2),
       LoadFault::kBadRecords},
      {"cut short", good.substr(0, 10), LoadFault::kTooShort},
      {"a record missing", good.substr(0, good.size() - 8), LoadFault::kSizeMismatch},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> aligned((c.bytes.size() + 3) / 4);
    std::memcpy(aligned.data(), c.bytes.data(), c.bytes.size());
    AnyDictionary d;
    LoadError error;
    EXPECT_FALSE(
        borrowDictionary(reinterpret_cast<const char*>(aligned.data()), c.bytes.size(), d, error))
        << c.what;
    EXPECT_EQ(error.fault, c.fault) << c.what << ": " << error.detail;
  }
}

TEST(Utf8Format, RefusesEverySingleBitFlip) {
  // A compiled dictionary of several scripts, each of its bits flipped in
  // turn: a flip in the records fails the checksum, one in the header its
  // own check. (In the first format, which has no checksum, many such flips
  // load and change answers.)
  TempDir dir;
  writeFile(dir.path("words.txt"),
            "caf\xC3\xA9 5\nnaive 3\n\xD0\xB6\xD0\xB8\xD0\xB2 7\n"
            "\xE4\xB8\xAD\xE6\x96\x87 2\n\xF0\x9F\x98\x80 1\ncafe 9\n");
  nearword::CompileOptions options;
  options.utf8 = true;
  nearword::compile(dir.path("words.txt"), dir.path("dict.u8"), options);
  const std::string good = readFile(dir.path("dict.u8"));
  ASSERT_EQ(loadVerdict(good), "");
  // Read from a file and from memory; the tables above hold every way in
  // to the same messages.
  auto loads = [&](const std::string& bytes) {
    writeFile(dir.path("flipped.u8"), bytes);
    bool fromFile = true, fromMemory = true;
    try {
      nearword::Dictionary::open(dir.path("flipped.u8"));
    } catch (const nearword::Error&) {
      fromFile = false;
    }
    try {
      nearword::Dictionary::fromBuffer(bytes);
    } catch (const nearword::Error&) {
      fromMemory = false;
    }
    EXPECT_EQ(fromFile, fromMemory);
    return fromFile || fromMemory;
  };
  int accepted = 0;
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::string bytes = good;
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    if (loads(bytes)) {
      ++accepted;
      ADD_FAILURE() << "the flip of bit " << bit % 8 << " of byte " << bit / 8 << " loads";
    }
  }
  EXPECT_EQ(accepted, 0) << "of " << good.size() * 8 << " flips";
}

TEST(Utf8Format, RefusesPathsLongerThanTheWordLimit) {
  // 342 letters of three bytes: 1026 bytes of UTF-8, three beyond the limit,
  // though only 342 records deep.
  std::vector<std::pair<uint32_t, uint32_t>> records{{0x8000003F, 1}};
  for (int i = 0; i < 342; ++i) records.push_back({0x80000000u | 0x4E2D, 1});
  records.push_back({0x80000000, 1});
  EXPECT_EQ(loadVerdict(utf8File(records)),
            "record 342: trie path longer than 1023 bytes of UTF-8");
  records.erase(records.begin() + 1);  // 341 letters: 1023 bytes
  EXPECT_EQ(loadVerdict(utf8File(records)), "");
}

// --- Version 2: compact records ------------------------------------------------

// The file's version (bytes 8 to 11 of a UTF-8 dictionary).
uint32_t versionOf(const std::string& bytes) {
  uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 8, sizeof version);
  return version;
}

// The compile tool run in `dir`, and a lookup's lines (both below).
ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args);
std::vector<std::string> lookupLines(const nearword::Dictionary& d, const std::string& q,
                                     int budget, const nearword::LookupOptions& options = {});

// A file of version 2 around `records` (32-bit words) with the alphabet
// `letters` (entries 1 on), the checksum and word count that they call for,
// unless given; `header` may change the fields after the checksum.
std::string compactFile(const std::vector<uint32_t>& letters, const std::vector<uint32_t>& records,
                        int64_t words = -1, int64_t checksum = -1,
                        const std::function<void(std::vector<uint32_t>&)>& header = {}) {
  std::vector<uint32_t> fields(2 + kCompactLetters, 0);
  fields[0] = static_cast<uint32_t>(letters.size());
  for (size_t i = 0; i < letters.size(); ++i) fields[3 + i] = letters[i];
  if (header) header(fields);
  uint32_t ends = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    if ((records[i] & 0x7F000000) != 0) continue;
    ++ends;
    if ((records[i] & 0xFFFFFF) == 0xFFFFFF) i += 2;
  }
  const std::string body = le32(fields) + le32(records);
  const uint32_t crc = crc32c(0, body.data(), body.size());
  return le32({0}) + "NWU8" +
         le32({2, static_cast<uint32_t>(records.size()),
               words < 0 ? ends : static_cast<uint32_t>(words),
               checksum < 0 ? crc : static_cast<uint32_t>(checksum)}) +
         body;
}

// The bytes that --utf8 writes for `words`.
std::string compiledUtf8(const std::vector<std::pair<std::string, int64_t>>& words) {
  std::vector<nearword::WordFrequency> list;
  for (const auto& [w, f] : words) list.push_back({w, f});
  TempDir dir;
  nearword::CompileOptions options;
  options.utf8 = true;
  nearword::compile(list, dir.path("d.u8"), options);
  return readFile(dir.path("d.u8"));
}

TEST(CompactFormat, WritesByteForByte) {
  const uint32_t L = 0x80000000;
  // té and to: the alphabet o, t, é (1 to 3), the records of version 1 with
  // the letters as indices; a frequency of 24 bits or more takes two escape
  // words of a 64-bit count, 0xFFFFFF (the escape itself) too.
  EXPECT_EQ(compiledUtf8({{"t\xC3\xA9", 3}, {"to", 5}}),
            compactFile({'o', 't', 0xE9}, {L | 0x3F000001, L | 0x02000001, 0x01000002,
                                           L | 0x03000002, L | 5, L | 3}));
  EXPECT_EQ(
      compiledUtf8(
          {{"a", 0xFFFFFE}, {"b", 0xFFFFFF}, {"c", 0x7FFFFFFF}, {"d", int64_t{0x123456789AB}}}),
      compactFile({'a', 'b', 'c', 'd'},
                  {L | 0x3F000001, 0x01000004, 0x02000004, 0x03000006, L | 0x04000008, L | 0xFFFFFE,
                   L | 0xFFFFFF, 0xFFFFFF, 0, L | 0xFFFFFF, 0x7FFFFFFF, 0, L | 0xFFFFFF, 0x456789AB,
                   0x123}));
  // No words: the root alone, and no letters.
  EXPECT_EQ(compiledUtf8({}), compactFile({}, {L | 0x3F000000}));
  // The checksum is CRC-32C from byte 24 on, as the format says.
  const std::string two = compiledUtf8({{"to", 5}});
  uint32_t crc = 0;
  std::memcpy(&crc, two.data() + 20, 4);
  EXPECT_EQ(crc, crc32c(0, two.data() + 24, two.size() - 24));
}

TEST(CompactFormat, WritesVersionOneWhereTheWordsDoNotFit) {
  // 128 letters are one too many for the alphabet.
  std::vector<std::pair<std::string, int64_t>> words;
  for (char32_t c = 0x4E00; c < 0x4E00 + 128; ++c) {
    std::string w;
    appendUtf8(w, c);
    words.push_back({w, 1});
  }
  EXPECT_EQ(versionOf(compiledUtf8(words)), 1u);
  words.pop_back();
  EXPECT_EQ(versionOf(compiledUtf8(words)), 2u);
  // Version 1 holds 31-bit counts: a larger one refuses the list, or with
  // --clamp is stored as 2147483647 and counted as clamped.
  TempDir dir;
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 128; ++c) {
    appendUtf8(text, c);
    text += c == 0x4E00 ? " 5000000000\n" : " 1\n";
  }
  writeFile(dir.path("words.txt"), text);
  ToolRun r = runTool(dir, {"--utf8", "@words.txt", "@dict.u8"});
  EXPECT_EQ(r.status, kExitBadWordList);
  EXPECT_NE(r.err.find("1 frequencies above 2147483647, which only a list of at most 127 "
                       "distinct letters can store (--clamp stores them as 2147483647)"),
            std::string::npos)
      << r.err;
  r = runTool(dir, {"--utf8", "--clamp", "@words.txt", "@dict.u8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Frequencies clamped to 2147483647: 1"), std::string::npos) << r.err;
  EXPECT_EQ(nearword::Dictionary::open(dir.path("dict.u8")).frequency("\xE4\xB8\x80"),
            int64_t{2147483647});
}

TEST(CompactFormat, CountsRoundTripThroughEveryDoor) {
  // Frequencies about the escape, through a file read, mapped, borrowed.
  // Frequencies about the escape and beyond 31 bits, ranked by their value.
  const std::vector<std::pair<std::string, int64_t>> words = {{"\xC3\xA9t\xC3\xA9", 0},
                                                              {"\xC3\xA9te", 0xFFFFFE},
                                                              {"ete", 0xFFFFFF},
                                                              {"\xC3\xA9t\xC3\xA8", 0x1000000},
                                                              {"\xC3\xAAte", int64_t{9000000000}},
                                                              {"et\xC3\xA9", int64_t{2147483648}},
                                                              {"\xC3\xA8t\xC3\xA8", 0x7FFFFFFF}};
  const std::string bytes = compiledUtf8(words);
  ASSERT_EQ(versionOf(bytes), 2u);
  TempDir dir;
  writeFile(dir.path("d.u8"), bytes);
  std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  const std::string_view held(reinterpret_cast<const char*>(aligned.data()), bytes.size());
  const nearword::Dictionary doors[] = {nearword::Dictionary::open(dir.path("d.u8")),
                                        nearword::Dictionary::open(dir.path("d.u8"), {.map = true}),
                                        nearword::Dictionary::fromBuffer(held)};
  for (const nearword::Dictionary& d : doors) {
    EXPECT_EQ(d.size(), words.size());
    for (const auto& [w, f] : words) EXPECT_EQ(d.frequency(w), f) << w;
    EXPECT_EQ(lookupLines(d, "\xC3\xA9t\xC3\xA9", 2),
              (std::vector<std::string>{"\xC3\xA9t\xC3\xA9 0 0", "et\xC3\xA9 2147483648 1",
                                        "\xC3\xA9t\xC3\xA8 16777216 1", "\xC3\xA9te 16777214 1",
                                        "\xC3\xAAte 9000000000 2", "\xC3\xA8t\xC3\xA8 2147483647 2",
                                        "ete 16777215 2"}));
  }
}

TEST(CompactFormat, RefusesMalformedFiles) {
  const uint32_t L = 0x80000000;
  const std::vector<uint32_t> ab = {'a', 'b'};
  const std::vector<uint32_t> good = {L | 0x3F000001, 0x01000002, L | 0x02000002, L | 5, L | 3};
  ASSERT_EQ(loadVerdict(compactFile(ab, good)), "");
  std::string flipped = compactFile(ab, good);
  flipped[544 + 4 * 3] ^= 0x10;  // the frequency of "a": 5 becomes 21
  std::string letterFlipped = compactFile(ab, good);
  letterFlipped[32 + 4 * 2] ^= 0x01;  // b becomes c in the alphabet
  const auto fields = [&](const std::function<void(std::vector<uint32_t>&)>& change) {
    return compactFile(ab, good, -1, -1, change);
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    const char* pipeMessage = nullptr;
  };
  const std::vector<Case> cases = {
      {"cut inside the header", compactFile(ab, good).substr(0, 300),
       "file is 300 bytes, too short for the 544-byte header of version 2"},
      {"a record missing", compactFile(ab, good).substr(0, 544 + 16),
       "file is 560 bytes, but 5 records need 564"},
      {"a byte too many", compactFile(ab, good) + "x", "file is 565 bytes, but 5 records need 564",
       "file is more than 564 bytes, but 5 records need 564"},
      {"a record flipped", flipped,
       "the CRC-32C of the alphabet and records is 0xDF20673A, the header says 0x5B566E8E (the "
       "file is damaged, or changed while it was read)"},
      {"a letter flipped", letterFlipped,
       "the CRC-32C of the alphabet and records is 0x9654DCDF, the header says 0x5B566E8E (the "
       "file is damaged, or changed while it was read)"},
      {"128 letters", fields([](std::vector<uint32_t>& f) { f[0] = 128; }),
       "alphabet: 128 letters, at most 127"},
      {"the reserved field", fields([](std::vector<uint32_t>& f) { f[1] = 1; }),
       "alphabet: the field after the letter count is not 0"},
      {"entry 0", fields([](std::vector<uint32_t>& f) { f[2] = 'a'; }),
       "alphabet: entry 0 is not 0"},
      {"an entry past the letters", fields([](std::vector<uint32_t>& f) { f[5] = 'c'; }),
       "alphabet: entry 3 past the letters is not 0"},
      {"letters out of order", fields([](std::vector<uint32_t>& f) { std::swap(f[3], f[4]); }),
       "alphabet: entry 2 U+0061 follows U+0062 (letters ascend)"},
      {"a letter twice", fields([](std::vector<uint32_t>& f) { f[4] = 'a'; }),
       "alphabet: entry 2 U+0061 follows U+0061 (letters ascend)"},
      {"a surrogate", fields([](std::vector<uint32_t>& f) { f[4] = 0xD800; }),
       "alphabet: entry 2 is 0x00D800, no letter"},
      {"above U+10FFFF", fields([](std::vector<uint32_t>& f) { f[4] = 0x110000; }),
       "alphabet: entry 2 is 0x110000, no letter"},
      {"a letter outside the alphabet", compactFile(ab, {L | 0x3F000001, L | 0x03000001, L | 1}),
       "record 1: letter 3 lies outside the alphabet's 2"},
      {"letters of a group out of order",
       compactFile(ab, {L | 0x3F000001, 0x02000002, L | 0x01000002, L | 5, L | 3}),
       "record 2: letter 1 follows 2 in the group that starts at record 1 (letters ascend)"},
      {"a root that is no root", compactFile(ab, {L | 0x01000001, L | 1}),
       "record 0: root record is 0x81000001, expected 0xBF000001"},
      {"a child outside", compactFile(ab, {L | 0x3F000001, L | 0x01000002, L | 1}),
       "record 1: child group at 3 lies outside the 3 records"},
      {"an escape without its words",
       compactFile(ab, {L | 0x3F000001, L | 0x01000001, L | 0xFFFFFF, 7}),
       "record 2: frequency escape without its two escape words"},
      {"a negative escaped frequency",
       compactFile(ab, {L | 0x3F000001, L | 0x01000001, L | 0xFFFFFF, 0, 0x80000000}),
       "record 3: escape words hold a negative frequency"},
      {"a group at the first escape word",
       compactFile(ab, {L | 0x3F000001, 0x01000002, L | 0x02000002, L | 0xFFFFFF, 7, 0, L | 1}),
       "record 4: a child group starts at an escape word"},
      {"a group at the second escape word",
       compactFile(ab, {L | 0x3F000001, 0x01000002, L | 0x02000003, L | 0xFFFFFF, 7, 0, L | 1}),
       "record 5: a child group starts at an escape word"},
      {"a record in no group", compactFile(ab, {L | 0x3F000001, L | 0x01000001, L | 1, L | 2}),
       "record 3: record lies in no sibling group"},
      {"a word count that differs", compactFile(ab, good, 3),
       "the records hold 2 words, the header says 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(loadVerdict(c.bytes, c.pipeMessage), c.message) << c.what;
}

TEST(CompactFormat, RefusesPathsLongerThanTheWordLimit) {
  // As version 1: 342 letters of three bytes are 1026 bytes of UTF-8.
  const uint32_t L = 0x80000000;
  std::vector<uint32_t> records{L | 0x3F000001};
  for (int i = 0; i < 342; ++i) records.push_back(L | 0x01000001);
  records.push_back(L | 1);
  EXPECT_EQ(loadVerdict(compactFile({0x4E2D}, records)),
            "record 342: trie path longer than 1023 bytes of UTF-8");
  records.erase(records.begin() + 1);
  EXPECT_EQ(loadVerdict(compactFile({0x4E2D}, records)), "");
}

TEST(CompactFormat, DumpShowsTheAlphabetsLetters) {
  TempDir dir;
  writeFile(dir.path("words.txt"), "t\xC3\xA9 3\nto 16777215\n");
  ASSERT_EQ(runTool(dir, {"--utf8", "--dot-array", "@a.dot", "@words.txt", "@dict.u8"}).status, 0);
  const ToolRun r = runTool(dir, {"--dump-array", "@dict.u8", "@b.dot"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Nodes: 8\n");
  EXPECT_EQ(readFile(dir.path("b.dot")), readFile(dir.path("a.dot")));
  EXPECT_EQ(readFile(dir.path("b.dot")),
            "digraph G {\n0 [label=\"\"];\n0 -> 1 [label=\"t\"];\n1 [label=\"\"];\n"
            "1 -> 2 [label=\"o\"];\n1 -> 3 [label=\"\xC3\xA9\"];\n2 [label=\"\"];\n"
            "2 -> 4 [label=\"$\"];\n3 [label=\"\"];\n3 -> 7 [label=\"$\"];\n"
            "4 [color=red label=16777215];\n7 [color=red label=3];\n}\n");
}

TEST(Utf8Format, FirstFormatLoaderRefusesTheSecond) {
  TempDir dir;
  const std::string path = dir.path("dict.u8");
  writeFile(path, utf8DictionaryBytes(compileUtf8({{"té", 3}})));
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  EXPECT_FALSE(tryLoadDictionary(path.c_str(), nodes, error, status));
  EXPECT_EQ(error, "Invalid dictionary: " + path + ": record count 0 is below 1");
}

TEST(Utf8Format, EitherFormatOpensByItsFirstBytes) {
  TempDir dir;
  const std::string u8 = dir.path("dict.u8"), bytes = dir.path("dict.bin");
  writeFile(u8, utf8DictionaryBytes(compileUtf8({{"té", 3}, {"to", 5}})));
  writeFile(bytes,
            dictionaryBytes(
                {{0x01, 0x00, 0x00, 0xBF}, {0x01, 0x00, 0x00, 0xE1}, {0x05, 0x00, 0x00, 0x80}}));
  for (const bool pipe : {false, true}) {
    // A pipe is read once, so the choice is made from the bytes read anyway.
    const std::string u8Path = pipe ? dir.path("u8.fifo") : u8;
    const std::string bytesPath = pipe ? dir.path("bytes.fifo") : bytes;
    if (pipe) {
      ASSERT_EQ(
          std::system(("mkfifo '" + u8Path + "' '" + bytesPath + "' && (cat '" + u8 + "' > '" +
                       u8Path + "' &) && (cat '" + bytes + "' > '" + bytesPath + "' &)")
                          .c_str()),
          0);
    }
    AnyDictionary a, b;
    LoadError error;
    ASSERT_TRUE(openDictionary(u8Path.c_str(), false, a, error)) << error.detail;
    EXPECT_TRUE(a.utf8);
    EXPECT_EQ(a.letters.count(), 6u);
    EXPECT_EQ(a.letters.words(), 2u);
    ASSERT_TRUE(openDictionary(bytesPath.c_str(), false, b, error)) << error.detail;
    EXPECT_FALSE(b.utf8);
    EXPECT_EQ(b.bytes.count(), 3u);
  }
  AnyDictionary none;
  LoadError error;
  EXPECT_FALSE(openDictionary(dir.path("missing").c_str(), false, none, error));
  EXPECT_EQ(error.fault, LoadFault::kNotFound);
  EXPECT_EQ(loadMessage(dir.path("missing"), error), "File not found: " + dir.path("missing"));
}

TEST(Utf8Format, RefusesPipesThatEndEarlyOrRunOn) {
  // Read through a pipe, a file whose size is known only at its end.
  const std::string good = utf8DictionaryBytes(compileUtf8({{"t\xC3\xA9", 3}, {"to", 5}}));
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a record missing", good.substr(0, good.size() - 8),
       "file is 64 bytes, but 6 records need 72"},
      {"half a record missing", good.substr(0, good.size() - 4),
       "file is 68 bytes, but 6 records need 72"},
      {"a byte too many", good + "x", "file is more than 72 bytes, but 6 records need 72"},
      {"the header cut short", good.substr(0, 10),
       "file is 10 bytes, too short for the 24-byte header"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.path("dict.u8"), c.bytes);
    const std::string fifo = dir.path("dict.fifo");
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "' && (cat '" + dir.path("dict.u8") + "' > '" +
                           fifo + "' &)")
                              .c_str()),
              0);
    AnyDictionary d;
    LoadError error;
    EXPECT_FALSE(openDictionary(fifo.c_str(), false, d, error)) << c.what;
    EXPECT_NE(error.fault, LoadFault::kNotFound) << c.what;
    EXPECT_EQ(loadMessage(fifo, error), "Invalid dictionary: " + fifo + ": " + c.message) << c.what;
  }
}

TEST(Utf8Format, DumpsShowLettersAsUtf8) {
  const std::vector<Utf8Node> r = compileUtf8({{"té", 3}, {"to", 5}, {"\"", 1}});
  std::ostringstream array, trie;
  writeArrayGraph(r.data(), r.size(), array);
  writeUtf8TrieGraph(r.data(), r.size(), trie);
  EXPECT_EQ(array.str(),
            "digraph G {\n"
            "0 [label=\"\"];\n"
            "0 -> 1 [label=\"\\\"\"];\n"
            "0 -> 2 [label=\"t\"];\n"
            "1 [label=\"\"];\n"
            "1 -> 3 [label=\"$\"];\n"
            "2 [label=\"\"];\n"
            "2 -> 4 [label=\"o\"];\n"
            "2 -> 5 [label=\"é\"];\n"
            "3 [color=red label=1];\n"
            "4 [label=\"\"];\n"
            "4 -> 6 [label=\"$\"];\n"
            "5 [label=\"\"];\n"
            "5 -> 7 [label=\"$\"];\n"
            "6 [color=red label=5];\n"
            "7 [color=red label=3];\n"
            "}\n");
  // Numbered as printDictionary numbers the pointer trie: the chain first,
  // then the subtrees from the chain's last node back to its first.
  EXPECT_EQ(trie.str(),
            "digraph G {\n"
            "0 -> 0 [label=\"?\"];\n"
            "0 -> 1 [label=\"\\\"\"];\n"
            "0 -> 2 [label=\"t\"];\n"
            "2 -> 3 [label=\"o\"];\n"
            "2 -> 4 [label=\"é\"];\n"
            "4 [color=\"red\" ]; \n"
            "3 [color=\"red\" ]; \n"
            "1 [color=\"red\" ]; \n"
            "}\n");
}

TEST(Utf8Format, TrieDumpNumbersAsTheFirstFormatsDump) {
  // An ASCII list in ascending order gives the pointer trie the same chains
  // as the sorted groups, so both dumps must agree.
  const WordList words = {{"a", 7}, {"ab", 3}, {"b", 2}, {"ba", 1}, {"bc", 4}};
  TrieNode* root = new TrieNode{nullptr, nullptr, static_cast<char>(kRootLetter), 0};
  std::vector<std::pair<std::string, int32_t>> pairs(words.begin(), words.end());
  for (const auto& [w, f] : words) insert(root, w.c_str(), f);
  std::ostringstream first, second;
  printDictionary(root, first);
  freeTrie(root);
  // insert() puts the end of "a" before its "b"; the second format puts it
  // last, so only the red lines may stand elsewhere.
  const std::vector<Utf8Node> r = compileUtf8(pairs);
  writeUtf8TrieGraph(r.data(), r.size(), second);
  auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sortedLines(first.str()), sortedLines(second.str()));
}

// --- Text ----------------------------------------------------------------------

TEST(Utf8Text, DecodesOnlyValidSequences) {
  struct Case {
    const char* bytes;
    int length;
    uint32_t letter;
    const char* what;
  };
  const Case cases[] = {
      {"a", 1, 'a', "ASCII"},
      {"\xC3\xA9", 2, 0xE9, "two bytes"},
      {"\xE2\x82\xAC", 3, 0x20AC, "three bytes"},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, "four bytes"},
      {"\xC0\xAF", 0, 0, "overlong two bytes"},
      {"\xE0\x80\xAF", 0, 0, "overlong three bytes"},
      {"\xF0\x80\x80\xAF", 0, 0, "overlong four bytes"},
      {"\xED\xA0\x80", 0, 0, "a surrogate"},
      {"\xF4\x90\x80\x80", 0, 0, "above U+10FFFF"},
      {"\x80", 0, 0, "a lone continuation byte"},
      {"\xC3", 0, 0, "cut short"},
      {"\xC3\x41", 0, 0, "a continuation that is not one"},
      {"\xFF", 0, 0, "a byte UTF-8 never uses"},
  };
  for (const Case& c : cases) {
    char32_t letter = 0;
    EXPECT_EQ(decodeUtf8At(c.bytes, letter), c.length) << c.what;
    if (c.length > 0) {
      EXPECT_EQ(letter, c.letter) << c.what;
    }
  }
}

TEST(Utf8Text, NormalisesToNfc) {
  struct Case {
    std::string in;
    std::string out;
    const char* what;
  };
  const Case cases[] = {
      {"cafe\xCC\x81", "caf\xC3\xA9", "e and a combining acute compose"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "already composed"},
      {"\xE2\x84\xAB", "\xC3\x85", "the Angstrom sign becomes A with ring"},
      {"\xE0\xA5\x98", "\xE0\xA4\x95\xE0\xA4\xBC", "a composition exclusion stays decomposed"},
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80", "Hangul jamo compose"},
      {"plain", "plain", "ASCII"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(normalizeNfc(c.in, out)) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
  std::string out;
  EXPECT_FALSE(normalizeNfc("caf\xE9", out)) << "Latin-1 is no UTF-8";
  EXPECT_FALSE(normalizeNfc("\xED\xA0\x80", out)) << "a surrogate";
}

TEST(Utf8Text, QueryLettersKeepInvalidBytesApart) {
  struct Case {
    std::string word;
    std::vector<char32_t> letters;
    const char* what;
  };
  const Case cases[] = {
      {"cafe\xCC\x81", {'c', 'a', 'f', 0xE9}, "normalised first"},
      {"a\xFF"
       "b",
       {'a', 0x110000 + 0xFF, 'b'},
       "an invalid byte is a letter of its own"},
      {"\xC3\xC3\xA9", {0x110000 + 0xC3, 0xE9}, "a cut sequence before a whole one"},
      {"e\xFF\xCC\x81", {'e', 0x110000 + 0xFF, 0x301}, "no composition across an invalid byte"},
      {"", {}, "empty"},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> letters;
    queryLetters(c.word, letters);
    EXPECT_EQ(letters, c.letters) << c.what;
  }
}

// --- Compiling with --utf8 -------------------------------------------------------

ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args) {
  return runCompileTool(dir, args);
}

// Every match of a lookup as "word freq distance".
std::vector<std::string> lookupLines(const nearword::Dictionary& d, const std::string& q,
                                     int budget, const nearword::LookupOptions& options) {
  std::vector<std::string> lines;
  for (const nearword::Match& m : d.lookup(q, budget, options))
    lines.push_back(std::string(m.word) + ' ' + std::to_string(m.freq) + ' ' +
                    std::to_string(m.distance));
  return lines;
}

TEST(Utf8Compile, StoresNfcSkipsInvalidUtf8AndFindsCafe) {
  TempDir dir;
  // Line 2 is café decomposed (e and U+0301): the same word in NFC, so a
  // duplicate of line 1. Line 3 is Latin-1, line 5 a lone continuation byte.
  writeFile(dir.path("words.txt"),
            "caf\xC3\xA9 30\ncafe\xCC\x81 99\nna\xEFve 2\n\xD0\xB4\xD0\xB0 7\nx\x80y 1\ncafe 4\n");
  const ToolRun r = runTool(dir, {"--utf8", "@words.txt", "@dict.u8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Words read: 6\n"
            "Words stored: 3\n"
            "Duplicates (first frequency kept): 1\n"
            "Words skipped: 2\n"
            "  is not valid UTF-8: 2 (line 3 \"na\\xefve\", line 5 \"x\\x80y\")\n"
            "Frequencies clamped to 9223372036854775807: 0\n"
            "Records written: 11\n"
            "Bytes written: 588 (dict.u8)\n");
  const nearword::Dictionary d = nearword::Dictionary::open(dir.path("dict.u8"));
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d.records(), 11u);
  struct Case {
    std::string query;
    int budget;
    std::vector<std::string> expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"cafe", 1, {"cafe 4 0", "caf\xC3\xA9 30 1"}, "é against e is one edit, not two"},
      {"caf\xC3\xA9", 0, {"caf\xC3\xA9 30 0"}, "the composed query"},
      {"cafe\xCC\x81", 0, {"caf\xC3\xA9 30 0"}, "the decomposed query finds the composed word"},
      {"\xD0\xB0\xD0\xB4", 1, {"\xD0\xB4\xD0\xB0 7 1"}, "two Cyrillic letters transposed"},
      {"caf\xE9",
       1,
       {"caf\xC3\xA9 30 1", "cafe 4 1"},
       "an invalid byte is one letter that matches none"},
      {"caf\xE9", 0, {}, "an invalid byte never matches"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookupLines(d, c.query, c.budget), c.expected) << c.what;
}

TEST(Utf8Compile, StrictRefusesInvalidUtf8) {
  TempDir dir;
  writeFile(dir.path("words.txt"), "ok 1\nna\xEFve 2\n");
  const ToolRun r = runTool(dir, {"--utf8", "--strict", "@words.txt", "@dict.u8"});
  EXPECT_EQ(r.status, kExitBadWordList);
  EXPECT_EQ(r.err,
            "words.txt:2: \"na\\xefve\" is not valid UTF-8; --strict refuses the list (1 word "
            "cannot be stored), nothing written\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path("dict.u8")));
}

TEST(Utf8Compile, DumpArrayReadsTheUtf8Format) {
  TempDir dir;
  writeFile(dir.path("words.txt"), "t\xC3\xA9 3\nto 5\n");
  ASSERT_EQ(runTool(dir, {"--utf8", "--dot-array", "@a.dot", "@words.txt", "@dict.u8"}).status, 0);
  const ToolRun r = runTool(dir, {"--dump-array", "@dict.u8", "@b.dot"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Nodes: 6\n");
  EXPECT_EQ(r.err, "Array dump of dict.u8: 6 records, written to b.dot\n");
  EXPECT_EQ(readFile(dir.path("b.dot")), readFile(dir.path("a.dot")));
  EXPECT_NE(readFile(dir.path("b.dot")).find("1 -> 3 [label=\"\xC3\xA9\"];"), std::string::npos);
}

TEST(Utf8Compile, AsciiListAnswersAsTheFirstFormat) {
  // Over ASCII words, code points are bytes: both formats give the same
  // answers, the first format's search being the reference.
  TempDir dir;
  writeFile(dir.path("words.txt"), "to 40\ntea 12\nten 30\ni 70\nin 55\ninn 3\nhello 9\nhelp 8\n");
  ASSERT_EQ(runTool(dir, {"@words.txt", "@dict.bin"}).status, 0);
  ASSERT_EQ(runTool(dir, {"--utf8", "@words.txt", "@dict.u8"}).status, 0);
  const nearword::Dictionary first = nearword::Dictionary::open(dir.path("dict.bin"));
  const nearword::Dictionary second = nearword::Dictionary::open(dir.path("dict.u8"));
  for (const char* q : {"te", "in", "ent", "helo", "", "hlelo", "x"})
    for (int budget = -1; budget <= 4; ++budget)
      EXPECT_EQ(lookupLines(second, q, budget), lookupLines(first, q, budget))
          << "query '" << q << "' at " << budget;
}

// Golden runs on the shared data's freqwords-mixed-sample.txt: what is
// stored, skipped and refused, with and without --utf8.
TEST(Utf8Compile, MixedSampleMatchesGoldenFiles) {
  const std::string list = dataDir() + "/freqwords-mixed-sample.txt";
  if (dataMissing(list))
    GTEST_SKIP() << "needs " << list << " (NEARWORD_DATA names the data folder)";
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"utf8_mixed_first_format", {}},
      {"utf8_mixed_utf8", {"--utf8"}},
      {"utf8_mixed_strict", {"--strict"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::copy_file(list, dir.path("words.txt"));
    std::vector<std::string> args = c.options;
    args.push_back("@words.txt");
    args.push_back("@dict");
    const ToolRun r = runTool(dir, args);
    std::string actual =
        "exit " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
    if (r.status == 0) {
      // A few lookups, as the query program's answers would list them.
      const nearword::Dictionary d = nearword::Dictionary::open(dir.path("dict"));
      // ueberflutet, pokupka, asfaleies with one letter changed.
      for (const char* q :
           {"uberflutet", "\xD0\xBF\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBF\xD0\xBA\xD0\xB0",
            "\xCE\xB1\xCF\x83\xCF\x86\xCE\xB1\xCE\xBB\xCE\xB5\xCE\xB9\xCE\xB5\xCF\x82"}) {
        actual += std::string("--- approx 1 ") + q + "\n";
        for (const std::string& line : lookupLines(d, q, 1)) actual += line + "\n";
      }
    }
    const std::string expectedPath = std::string(NEARWORD_GOLDEN_DIR) + "/" + c.name + ".txt";
    if (std::getenv("NEARWORD_UPDATE_GOLDEN") != nullptr) writeFile(expectedPath, actual);
    EXPECT_EQ(readFile(expectedPath), actual) << "expected file: " << expectedPath;
  }
}

// --- The search over code points --------------------------------------------------

std::vector<char32_t> lettersOf(const std::string& word) {
  std::vector<char32_t> letters;
  queryLetters(word, letters);
  return letters;
}

// The word list `text` (lines "WORD FREQ") written in `dir`, compiled with
// --utf8 and opened.
nearword::Dictionary openUtf8List(const TempDir& dir, const std::string& text) {
  writeFile(dir.path("words.txt"), text);
  nearword::CompileOptions options;
  options.utf8 = true;
  nearword::compile(dir.path("words.txt"), dir.path("dict.u8"), options);
  return nearword::Dictionary::open(dir.path("dict.u8"));
}

// The same list (its words in NFC already) in both versions of the format:
// compiled with --utf8, which writes version 2 where the words fit it, and
// written in version 1 from the same records; `compact` says whether the
// first is version 2.
std::vector<nearword::Dictionary> openUtf8Versions(const TempDir& dir, const std::string& text,
                                                   bool compact = true) {
  std::vector<nearword::Dictionary> versions;
  versions.push_back(openUtf8List(dir, text));
  EXPECT_EQ(versionOf(readFile(dir.path("dict.u8"))), compact ? 2u : 1u);
  std::vector<std::string> words;
  std::vector<WordEntry> entries;
  std::istringstream lines(text);
  for (std::string word; lines >> word;) {
    int32_t freq = 0;
    lines >> freq;
    words.push_back(word);
    entries.push_back({nullptr, 0, freq});
  }
  for (size_t i = 0; i < words.size(); ++i) {
    entries[i].bytes = words[i].data();
    entries[i].length = static_cast<uint32_t>(words[i].size());
  }
  writeFile(dir.path("dict1.u8"), utf8DictionaryBytes(compileUtf8Words(entries)));
  versions.push_back(nearword::Dictionary::open(dir.path("dict1.u8")));
  return versions;
}

// The lines "WORD FREQ" of a list.
std::string listText(const std::vector<std::pair<std::string, int32_t>>& list) {
  std::string text;
  for (const auto& [w, f] : list) text += w + ' ' + std::to_string(f) + '\n';
  return text;
}

// The optimal string alignment distance over code points, by the textbook
// table.
int osaLetters(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// (distance, frequency, word) found, as a lookup ranks them: "word freq
// distance" lines by distance, frequency (largest first) and word.
std::vector<std::string> rankedLines(std::vector<std::tuple<int, int32_t, std::string>>& found) {
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) < std::get<0>(y);
    if (std::get<1>(x) != std::get<1>(y)) return std::get<1>(x) > std::get<1>(y);
    return std::get<2>(x) < std::get<2>(y);
  });
  std::vector<std::string> lines;
  for (const auto& [d, f, w] : found)
    lines.push_back(w + ' ' + std::to_string(f) + ' ' + std::to_string(d));
  return lines;
}

// Every word of the list (first frequency kept) within the budget, ranked;
// with `fold`, the distance is that of both sides' letters folded by it.
std::vector<std::string> bruteForceLetters(
    const std::map<std::string, int32_t>& words, const std::string& query, int budget,
    const std::function<char32_t(char32_t)>& fold = [](char32_t c) { return c; }) {
  auto folded = [&](const std::string& w) {
    std::vector<char32_t> letters = lettersOf(w);
    for (char32_t& c : letters) c = fold(c);
    return letters;
  };
  const std::vector<char32_t> q = folded(query);
  std::vector<std::tuple<int, int32_t, std::string>> found;
  for (const auto& [w, f] : words) {
    const int d = osaLetters(q, folded(w));
    if (d <= std::max(budget, 0)) found.emplace_back(d, f, w);
  }
  return rankedLines(found);
}

TEST(Utf8Search, AgreesWithBruteForceOnMixedScripts) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NEARWORD_SEED=" + std::to_string(seed) +
               " replays it)");
  std::mt19937 rng(seed);
  // Letters of one, two, three and four bytes; few of them, so that words
  // share prefixes and queries land near many words.
  const std::vector<std::string> alphabet = {"a",
                                             "b",
                                             "e",
                                             "\xC3\xA9",
                                             "\xD0\xB6",
                                             "\xD7\xA9",
                                             "\xE4\xB8\xAD",
                                             "\xE6\x96\x87",
                                             "\xF0\x9F\x98\x80",
                                             "\xF0\x90\x8D\x88"};
  auto randomLetters = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 12; ++round) {
    std::vector<std::pair<std::string, int32_t>> list;
    std::map<std::string, int32_t> words;
    const int n = 20 + static_cast<int>(rng() % 150);
    for (int i = 0; i < n; ++i) {
      std::string w;
      if (!list.empty() && rng() % 2 == 0) {
        // A long prefix of an earlier word, then a few letters of its own.
        const std::vector<char32_t> earlier = lettersOf(list[rng() % list.size()].first);
        const size_t keep = rng() % (earlier.size() + 1);
        for (size_t k = 0; k < keep; ++k) appendUtf8(w, earlier[k]);
        w += randomLetters(static_cast<int>(rng() % 3));
      } else {
        w = randomLetters(1 + static_cast<int>(rng() % 9));
      }
      if (w.empty()) w = "a";
      const auto f = static_cast<int32_t>(rng() % 50);
      list.push_back({w, f});
      words.emplace(w, f);
    }
    TempDir dir;
    for (const nearword::Dictionary& d : openUtf8Versions(dir, listText(list))) {
      ASSERT_EQ(d.size(), words.size());
      for (int k = 0; k < 25; ++k) {
        // A word of the list edited at random, or random letters; now and then
        // an invalid byte.
        std::vector<char32_t> q = lettersOf(list[rng() % list.size()].first);
        if (k % 5 == 4) q = lettersOf(randomLetters(static_cast<int>(rng() % 12)));
        for (int e = static_cast<int>(rng() % 4); e > 0; --e) {
          const size_t at = q.empty() ? 0 : rng() % q.size();
          switch (rng() % 4) {
            case 0:
              if (!q.empty()) q.erase(q.begin() + static_cast<long>(at));
              break;
            case 1:
              q.insert(q.begin() + static_cast<long>(at), lettersOf(randomLetters(1))[0]);
              break;
            case 2:
              if (!q.empty()) q[at] = lettersOf(randomLetters(1))[0];
              break;
            default:
              if (at + 1 < q.size()) std::swap(q[at], q[at + 1]);
              break;
          }
        }
        std::string query;
        for (const char32_t c : q) appendUtf8(query, c);
        if (k % 7 == 6) query.insert(query.size() / 2, "\xFF");
        for (int budget = -1; budget <= 5; ++budget)
          ASSERT_EQ(lookupLines(d, query, budget), bruteForceLetters(words, query, budget))
              << "round " << round << ", query '" << query << "' at budget " << budget;
      }
    }
  }
}

TEST(Utf8Search, AgreesWithBruteForceOnLongQueriesAndLargeBudgets) {
  // Queries about the 63 letters that the bit-parallel rows hold (longer
  // ones go to the banded table), budgets up to their 15 and beyond.
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NEARWORD_SEED=" + std::to_string(seed) +
               " replays it)");
  std::mt19937 rng(seed);
  // Few letters, so that words share long prefixes and lie near each other,
  // among them U+07FF and U+0800 on either side of the direct table's bound;
  // or many letters above it, so that a query holds up to 63 distinct ones
  // in the table of the others.
  std::vector<char32_t> few = {'a', 'b', 0xE9, 0x436, 0x7FF, 0x800, 0x4E2D, 0x1F600};
  std::vector<char32_t> many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 70; ++c) many.push_back(c);
  many.push_back(0x10348);
  const int budgets[] = {1, 2, 3, 4, 5, 7, 9, 12, 15, 16};
  for (int round = 0; round < 8; ++round) {
    const std::vector<char32_t>& alphabet = round % 2 == 0 ? few : many;
    auto randomLetter = [&]() { return alphabet[rng() % alphabet.size()]; };
    std::vector<std::vector<char32_t>> list;
    std::map<std::string, int32_t> words;
    std::string text;
    const int n = 30 + static_cast<int>(rng() % 50);
    for (int i = 0; i < n; ++i) {
      std::vector<char32_t> w;
      if (!list.empty() && rng() % 3 != 0) {
        // An earlier word, cut or not, then edited a little.
        w = list[rng() % list.size()];
        w.resize(rng() % (w.size() + 1));
        for (int e = static_cast<int>(rng() % 4); e > 0; --e) w.push_back(randomLetter());
        if (!w.empty()) w[rng() % w.size()] = randomLetter();
      }
      if (w.empty())
        for (int k = 1 + static_cast<int>(rng() % 75); k > 0; --k) w.push_back(randomLetter());
      std::string word;
      for (const char32_t c : w) appendUtf8(word, c);
      const auto f = static_cast<int32_t>(rng() % 50);
      if (words.emplace(word, f).second) text += word + ' ' + std::to_string(f) + '\n';
      list.push_back(w);
    }
    TempDir dir;
    for (const nearword::Dictionary& d : openUtf8Versions(dir, text)) {
      ASSERT_EQ(d.size(), words.size());
      for (int k = 0; k < 16; ++k) {
        std::vector<char32_t> q = list[rng() % list.size()];
        for (int e = static_cast<int>(rng() % 6); e > 0; --e) {
          const size_t at = q.empty() ? 0 : rng() % q.size();
          switch (rng() % 4) {
            case 0:
              if (!q.empty()) q.erase(q.begin() + static_cast<long>(at));
              break;
            case 1: q.insert(q.begin() + static_cast<long>(at), randomLetter()); break;
            case 2:
              if (!q.empty()) q[at] = randomLetter();
              break;
            default:
              if (at + 1 < q.size()) std::swap(q[at], q[at + 1]);
              break;
          }
        }
        // Lengths on either side of 63: cut to 62, 63 or 64 letters, or
        // padded up to them.
        const size_t lengths[] = {62, 63, 64};
        if (k % 4 != 3) q.resize(lengths[k % 4], q.empty() ? 'a' : q.back());
        std::string query;
        for (const char32_t c : q) appendUtf8(query, c);
        // Each word's distance once, then the answers of every budget.
        std::vector<std::tuple<int, int32_t, std::string>> distances;
        for (const auto& [w, f] : words) distances.emplace_back(osaLetters(q, lettersOf(w)), f, w);
        std::sort(distances.begin(), distances.end(), [](const auto& x, const auto& y) {
          if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) < std::get<0>(y);
          if (std::get<1>(x) != std::get<1>(y)) return std::get<1>(x) > std::get<1>(y);
          return std::get<2>(x) < std::get<2>(y);
        });
        for (const int budget : budgets) {
          std::vector<std::string> expected;
          for (const auto& [dist, f, w] : distances)
            if (dist <= budget)
              expected.push_back(w + ' ' + std::to_string(f) + ' ' + std::to_string(dist));
          ASSERT_EQ(lookupLines(d, query, budget), expected)
              << "round " << round << ", query of " << q.size() << " letters '" << query
              << "' at budget " << budget;
        }
      }
    }
  }
}

TEST(Utf8Search, AgreesWithBruteForceOnWideGroups) {
  // Short words over 400 letters of three bytes: groups of hundreds of
  // children, more than the sweep of one edit left gathers at once.
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NEARWORD_SEED=" + std::to_string(seed) +
               " replays it)");
  std::mt19937 rng(seed);
  auto letter = [&]() { return static_cast<char32_t>(0x4E00 + rng() % 400); };
  std::vector<std::pair<std::string, int32_t>> list;
  std::map<std::string, int32_t> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) appendUtf8(w, letter());
    const auto f = static_cast<int32_t>(rng() % 100);
    list.push_back({w, f});
    words.emplace(w, f);
  }
  TempDir dir;
  const nearword::Dictionary d = openUtf8List(dir, listText(list));
  for (int k = 0; k < 30; ++k) {
    std::vector<char32_t> q = lettersOf(list[rng() % list.size()].first);
    if (k % 2 == 1) q[rng() % q.size()] = letter();
    if (k % 3 == 2) q.push_back(letter());
    std::string query;
    for (const char32_t c : q) appendUtf8(query, c);
    for (int budget = 0; budget <= 3; ++budget)
      ASSERT_EQ(lookupLines(d, query, budget), bruteForceLetters(words, query, budget))
          << "query '" << query << "' at budget " << budget;
  }
}

TEST(Utf8Search, NormalisesBothSides) {
  // Each word is listed in the form of its column; each query in the other.
  struct Case {
    std::string listed;
    std::string query;
    std::string stored;
    const char* what;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "cafe\xCC\x81", "caf\xC3\xA9", "a composed word, a decomposed query"},
      {"nai\xCC\x88ve", "na\xC3\xAFve", "na\xC3\xAFve", "a decomposed word, a composed query"},
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80", "\xEA\xB0\x80", "Hangul jamo and the syllable"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const nearword::Dictionary d = openUtf8List(dir, c.listed + " 5\n");
    EXPECT_EQ(lookupLines(d, c.query, 0), std::vector<std::string>{c.stored + " 5 0"}) << c.what;
  }
}

// --- Folded search -----------------------------------------------------------

// The fold of one code point as the tests take it, from utf8proc's
// string-level mapping: its canonical decomposition's first code point when
// the rest are marks (accents), then the case folding where it is one code
// point, else the lower case.
char32_t referenceFold(char32_t c, bool caseless, bool accentless) {
  auto mapped = [](char32_t x, int options) {
    std::string in;
    appendUtf8(in, x);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()),
                                            static_cast<utf8proc_ssize_t>(in.size()), &out,
                                            static_cast<utf8proc_option_t>(options));
    std::vector<char32_t> letters;
    if (n >= 0)
      letters = lettersOf(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)));
    std::free(out);
    return letters;
  };
  if (accentless) {
    // lettersOf composes to NFC again: decode the decomposition plainly.
    std::string in;
    appendUtf8(in, c);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(in.data()),
                     static_cast<utf8proc_ssize_t>(in.size()), &out, UTF8PROC_DECOMPOSE);
    std::vector<char32_t> parts;
    for (utf8proc_ssize_t i = 0; i < n;) {
      utf8proc_int32_t cp = 0;
      i += utf8proc_iterate(out + i, n - i, &cp);
      parts.push_back(static_cast<char32_t>(cp));
    }
    std::free(out);
    bool marks = !parts.empty();
    for (size_t i = 1; i < parts.size(); ++i) {
      const int k = utf8proc_category(static_cast<utf8proc_int32_t>(parts[i]));
      marks = marks &&
              (k == UTF8PROC_CATEGORY_MN || k == UTF8PROC_CATEGORY_MC || k == UTF8PROC_CATEGORY_ME);
    }
    if (marks) c = parts[0];
  }
  if (caseless) {
    const std::vector<char32_t> folded = mapped(c, UTF8PROC_CASEFOLD);
    c = folded.size() == 1 && folded[0] != c
            ? folded[0]
            : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  }
  return c;
}

// The spellings a caseless search takes as one word, for queries of this
// alphabet: each ß or ẞ written ss and each pair of s or S written ß, in
// every combination while there are at most four such places, else as
// typed and with every ß expanded.
std::vector<std::string> sharpSSpellings(const std::string& query) {
  const std::string sharp = "\xC3\x9F", capital = "\xE1\xBA\x9E";
  std::vector<std::pair<std::string, std::string>> pieces;  // (as typed, the other)
  std::string plain;
  for (size_t i = 0; i < query.size();) {
    const auto take = [&](const std::string& typed, const std::string& other) {
      pieces.emplace_back(plain, "");
      plain.clear();
      pieces.emplace_back(typed, other);
      i += typed.size();
    };
    if (query.compare(i, sharp.size(), sharp) == 0) {
      take(sharp, "ss");
    } else if (query.compare(i, capital.size(), capital) == 0) {
      take(capital, "ss");
    } else if (i + 1 < query.size() && (query[i] == 's' || query[i] == 'S') &&
               (query[i + 1] == 's' || query[i + 1] == 'S')) {
      take(query.substr(i, 2), sharp);
    } else {
      plain += query[i++];
    }
  }
  pieces.emplace_back(plain, "");
  size_t places = 0;
  for (const auto& p : pieces) places += !p.second.empty();
  std::vector<std::string> spellings;
  if (places > 4) {
    std::string expanded;
    for (const auto& p : pieces) expanded += p.second == "ss" ? "ss" : p.first;
    return {query, expanded};
  }
  for (unsigned mask = 0; mask < 1u << places; ++mask) {
    std::string s;
    unsigned k = 0;
    for (const auto& p : pieces) {
      if (p.second.empty()) {
        s += p.first;
      } else {
        s += (mask >> k++ & 1) ? p.second : p.first;
      }
    }
    spellings.push_back(s);
  }
  return spellings;
}

// bruteForceLetters over every spelling of the query, each word at its
// nearest, ranked as a lookup ranks.
std::vector<std::string> bruteForceSpellings(const std::map<std::string, int32_t>& words,
                                             const std::string& query, int budget,
                                             const std::function<char32_t(char32_t)>& fold) {
  std::map<std::string, int> nearest;
  for (const std::string& spelling : sharpSSpellings(query))
    for (const std::string& line : bruteForceLetters(words, spelling, budget, fold)) {
      const size_t cut = line.rfind(' '), word = line.rfind(' ', cut - 1);
      const int d = std::stoi(line.substr(cut + 1));
      const auto [it, added] = nearest.emplace(line.substr(0, word), d);
      if (!added) it->second = std::min(it->second, d);
    }
  std::vector<std::tuple<int, int32_t, std::string>> found;
  for (const auto& [w, d] : nearest) found.emplace_back(d, words.at(w), w);
  return rankedLines(found);
}

// Lowercase, capitals and accented letters, the sharp s in both cases, and
// Greek sigmas of three forms: the folds' classes, and ß against ss, one
// spelling under the case fold.
TEST(Utf8Search, FoldedSearchAgreesWithBruteForceThatFoldsBothSides) {
  const unsigned seed = testSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NEARWORD_SEED=" + std::to_string(seed) +
               " replays it)");
  std::mt19937 rng(seed);
  const std::vector<std::string> alphabet = {
      "a",
      "A",
      "e",
      "E",
      "\xC3\xA9" /* é */,
      "\xC3\x89" /* É */,
      "\xC3\xA8" /* è */,
      "s",
      "S",
      "\xC3\x9F" /* ß */,
      "\xE1\xBA\x9E" /* ẞ */,
      "n",
      "\xC3\xB1" /* ñ */,
      "\xD0\xB6" /* ж */,
      "\xD0\x96" /* Ж */,
      "\xCF\x83" /* σ */,
      "\xCF\x82" /* ς */,
      "\xCE\xA3" /* Σ */,
      "\xEA\xB0\x80" /* 가, a syllable, not a letter and marks */};
  auto randomLetters = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const nearword::LookupOptions folds[] = {{static_cast<size_t>(-1), true, false, false},
                                           {static_cast<size_t>(-1), false, true, false},
                                           {static_cast<size_t>(-1), true, true, false}};
  for (int round = 0; round < 8; ++round) {
    std::vector<std::pair<std::string, int32_t>> list;
    std::map<std::string, int32_t> words;
    const int n = 20 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      std::string w = randomLetters(1 + static_cast<int>(rng() % 7));
      const auto f = static_cast<int32_t>(rng() % 50);
      list.push_back({w, f});
      words.emplace(w, f);
    }
    TempDir dir;
    for (const nearword::Dictionary& d : openUtf8Versions(dir, listText(list))) {
      for (int k = 0; k < 20; ++k) {
        std::string query = k % 3 == 0 ? randomLetters(static_cast<int>(rng() % 8))
                                       : list[rng() % list.size()].first;
        if (k % 3 == 1) query += randomLetters(1);
        for (const nearword::LookupOptions& o : folds) {
          auto fold = [&](char32_t c) { return referenceFold(c, o.ignoreCase, o.ignoreAccents); };
          // -1 and 0: the banded table; 1 to 5: the bit-parallel rows; 9, above
          // every length here: the banded table again.
          for (const int budget : {-1, 0, 1, 2, 3, 4, 5, 9}) {
            ASSERT_EQ(o.ignoreCase ? bruteForceSpellings(words, query, budget, fold)
                                   : bruteForceLetters(words, query, budget, fold),
                      lookupLines(d, query, budget, o))
                << "round " << round << ", query '" << query << "' at budget " << budget
                << (o.ignoreCase ? ", case" : "") << (o.ignoreAccents ? ", accents" : "");
          }
        }
      }
    }
  }
}

// The cases users report, each against the fold it needs.
TEST(Utf8Search, FoldsTheCasesUsersReport) {
  TempDir dir;
  const nearword::Dictionary d =
      openUtf8List(dir,
                   "stra\xC3\x9F"
                   "e 50\nstrasse 3\n\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 40\n"
                   "m\xC3\xBCller 30\ncaf\xC3\xA9 20\ntel\xC3\xA9"
                   "fono 10\nthe 90\nus 7\nUS 5\n");
  const nearword::LookupOptions caseless{static_cast<size_t>(-1), true, false, false};
  const nearword::LookupOptions accentless{static_cast<size_t>(-1), false, true, false};
  struct Case {
    const char* what;
    std::string query;
    int budget;
    nearword::LookupOptions options;
    std::vector<std::string> expected;
  } cases[] = {
      {"a capital at distance 0, and the other spelling",
       "Stra\xC3\x9F"
       "e",
       0,
       caseless,
       {"stra\xC3\x9F"
        "e 50 0",
        "strasse 3 0"}},
      {"Cyrillic capitals",
       "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
       0,
       caseless,
       {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 40 0"}},
      {"an umlaut in capitals",
       "M\xC3\x9C"
       "LLER",
       0,
       caseless,
       {"m\xC3\xBCller 30 0"}},
      {"STRASSE: ß and ss are one spelling",
       "STRASSE",
       2,
       caseless,
       {"stra\xC3\x9F"
        "e 50 0",
        "strasse 3 0"}},
      {"Strase: one edit from either spelling",
       "Strase",
       1,
       caseless,
       {"stra\xC3\x9F"
        "e 50 1",
        "strasse 3 1"}},
      {"without the case fold, ß and ss stay two edits apart",
       "strasse",
       2,
       {},
       {"strasse 3 0",
        "stra\xC3\x9F"
        "e 50 2"}},
      {"a capital is one edit without the fold",
       "Stra\xC3\x9F"
       "e",
       1,
       {},
       {"stra\xC3\x9F"
        "e 50 1"}},
      {"cafe without its accent", "cafe", 0, accentless, {"caf\xC3\xA9 20 0"}},
      {"telefono without its accent",
       "telefono",
       0,
       accentless,
       {"tel\xC3\xA9"
        "fono 10 0"}},
      {"Teh finds the at one edit", "Teh", 1, caseless, {"the 90 1"}},
      {"us and US, each at its own distance", "Us", 0, caseless, {"us 7 0", "US 5 0"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, lookupLines(d, c.query, c.budget, c.options)) << c.what;
  EXPECT_EQ(std::optional<int32_t>(50),
            d.frequency("STRASSE", caseless));  // straße, the more frequent
  EXPECT_EQ(std::optional<int32_t>(3), d.frequency("strasse"));
  EXPECT_EQ(std::optional<int32_t>(7), d.frequency("US", caseless));
  EXPECT_EQ(std::optional<int32_t>(5), d.frequency("US"));
  EXPECT_FALSE(d.contains("Us"));
  EXPECT_TRUE(d.contains("CAFE", {static_cast<size_t>(-1), true, true, false}));
}

}  // namespace

namespace {

// The folds computed apart from the library, by ICU: the case fold is
// u_foldCase's simple case folding; the accent fold the first code point
// of the full canonical decomposition when every one after it is a mark
// (general category M); with both, the accent fold first.
char32_t icuFold(char32_t c, bool caseless, bool accentless) {
  static const UNormalizer2* nfd = [] {
    UErrorCode status = U_ZERO_ERROR;
    return unorm2_getNFDInstance(&status);
  }();
  auto f = static_cast<UChar32>(c);
  if (accentless) {
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = unorm2_getDecomposition(nfd, f, buffer, 64, &status);
    if (n > 0 && U_SUCCESS(status)) {
      int32_t i = 0;
      UChar32 first = 0;
      U16_NEXT(buffer, i, n, first);
      bool marks = true;
      while (i < n) {
        UChar32 m = 0;
        U16_NEXT(buffer, i, n, m);
        marks = marks && (U_GET_GC_MASK(m) & U_GC_M_MASK) != 0;
      }
      if (marks) f = first;
    }
  }
  if (caseless) f = u_foldCase(f, U_FOLD_CASE_DEFAULT);
  return static_cast<char32_t>(f);
}

bool assigned(char32_t c) {
  return isScalarValue(c) && u_charType(static_cast<UChar32>(c)) != U_UNASSIGNED;
}

}  // namespace

// Every assigned code point folds as Unicode's tables say, under each fold.
TEST(Utf8Fold, EveryAssignedCodePointFoldsAsUnicodeSays) {
  for (const auto& [caseless, accentless] : {std::pair{true, false}, {false, true}, {true, true}}) {
    const LetterFold fold{caseless, accentless};
    long wrong = 0;
    for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
      if (!assigned(c)) continue;
      const char32_t want = icuFold(c, caseless, accentless);
      if (fold.of(c) != want && ++wrong <= 5)
        ADD_FAILURE() << "case " << caseless << " accents " << accentless << ": U+" << std::hex
                      << static_cast<uint32_t>(c) << " folds to U+"
                      << static_cast<uint32_t>(fold.of(c)) << ", Unicode says U+"
                      << static_cast<uint32_t>(want);
    }
    EXPECT_EQ(wrong, 0) << "case " << caseless << " accents " << accentless;
  }
}

// Every letter of every class of two or more letters, through each engine
// (the banded table at budget 0 and for a query of 64 letters, the
// bit-parallel rows at budget 1) and with --limit and --closest: a word of
// three or of 64 of its letters finds every word of as many letters of its
// class, and no other, as ICU's fold says.
TEST(Utf8Fold, EveryEngineFindsEachLettersWholeClass) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (const auto& [caseless, accentless] : {std::pair{true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string("case ") + (caseless ? "on" : "off") + ", accents " +
                 (accentless ? "on" : "off"));
    // The letters a word may hold as they are (NFC keeps them; no blank or
    // control), by class.
    std::map<char32_t, std::vector<char32_t>> classes;
    for (char32_t c = 1; c <= kMaxCodePoint; ++c) {
      if (!assigned(c) || u_isUWhiteSpace(static_cast<UChar32>(c)) ||
          u_iscntrl(static_cast<UChar32>(c)))
        continue;
      UChar units[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c));
      UErrorCode s = U_ZERO_ERROR;
      if (unorm2_quickCheck(nfc, units, n, &s) != UNORM_YES) continue;
      classes[icuFold(c, caseless, accentless)].push_back(c);
    }
    auto repeated = [](char32_t c, int times) {
      std::string w;
      for (int i = 0; i < times; ++i) appendUtf8(w, c);
      return w;
    };
    // The words, each class's of one length most frequent first.
    std::deque<std::string> spelled;  // what the words' views look at
    std::vector<nearword::WordFrequency> words;
    std::map<std::pair<char32_t, int>, std::vector<std::string>> wordsOfClass;
    std::vector<char32_t> letters;
    for (const auto& [f, members] : classes) {
      if (members.size() < 2) continue;
      for (const char32_t c : members) {
        letters.push_back(c);
        for (const int times : {3, 64}) {
          spelled.push_back(repeated(c, times));
          words.push_back({spelled.back(), static_cast<int32_t>(words.size() + 1)});
          auto& same = wordsOfClass[{f, times}];
          same.insert(same.begin(), spelled.back());
        }
      }
    }
    ASSERT_GT(letters.size(), 1000u);
    TempDir dir;
    nearword::CompileOptions compileOptions;
    compileOptions.utf8 = true;
    const nearword::CompileSummary summary =
        nearword::compile(words, dir.path("d.bin"), compileOptions);
    ASSERT_EQ(summary.wordsStored, static_cast<long>(words.size()));
    const nearword::Dictionary dict = nearword::Dictionary::open(dir.path("d.bin"));
    long wrong = 0;
    for (const char32_t q : letters) {
      const char32_t f = icuFold(q, caseless, accentless);
      for (const auto& [times, budget] : {std::pair{3, 0}, {3, 1}, {64, 1}}) {
        const std::vector<std::string>& want = wordsOfClass[{f, times}];
        nearword::LookupOptions options;
        options.ignoreCase = caseless;
        options.ignoreAccents = accentless;
        for (const int variant : {0, 1, 2}) {
          options.limit = variant == 1 ? 1 : static_cast<size_t>(-1);
          options.closest = variant == 2;
          std::vector<std::string> got;
          for (const nearword::Match& m : dict.lookup(repeated(q, times), budget, options))
            got.emplace_back(m.word);
          const std::vector<std::string> expected =
              variant == 1 ? std::vector<std::string>(want.begin(), want.begin() + 1) : want;
          if (got != expected && ++wrong <= 5)
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(q) << std::dec << " x"
                          << times << " within " << budget
                          << (variant == 1   ? " limit 1"
                              : variant == 2 ? " closest"
                                             : "")
                          << ": " << got.size() << " words, expected " << expected.size();
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}
