// The UTF-8 format's version 2, its compact form: the trie of version 1 in
// the first format's 4-byte records (dictionary.h: Node), each letter the
// index of a code point in the dictionary's own alphabet of at most 127
// letters, which the header holds. Its writer (compactFromUtf8, in
// utf8_writer.cpp), its check and loader (compact_loader.cpp) and its dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "dictionary.h"
#include "utf8_format.h"

namespace nearword::detail {

// The file: a 544-byte header, then the N records. All fields little-endian.
//
//   offset 0    4 bytes    0, which the first format's loader refuses
//   offset 4    4 bytes    the magic "NWU8"
//   offset 8    4 bytes    version, 2
//   offset 12   4 bytes    record count N, at least 1
//   offset 16   4 bytes    words: the number of end-of-word records
//   offset 20   4 bytes    CRC-32C (crc.h) of bytes 24 to the end of the
//                          file: the alphabet's fields, then the records
//   offset 24   4 bytes    letters A, 0 to 127
//   offset 28   4 bytes    0
//   offset 32   128 x 4    the alphabet: entry i (1 to A) is the code point
//                          of letter i, U+0001-U+10FFFF, no surrogate, in
//                          strictly ascending order; entry 0 and entries
//                          after A are 0
//   offset 544  4 x N      records 0 to N - 1
//
// A record is the first format's (dictionary.h), its letter field the
// index of its letter in the alphabet:
// - record 0 is the root: letter field 63, last set, value 1 (its group
//   follows it) or 0 in a dictionary without words;
// - a letter record's letter is 1 to A, and a group's letters ascend, so
//   their code points do, and a group's words are in byte order;
// - an end-of-word record is the last of its group; its value is the
//   frequency, or 0xFFFFFF, and then the next two slots hold the frequency
//   as a signed 64-bit integer, 0 to 2^63 - 1;
// - child offsets are 1 to 0xFFFFFE; every record after the root lies in
//   exactly one group that exactly one letter record points at;
// - a word is at most kMaxWordLength bytes of UTF-8, in NFC.
//
// A list whose words have more than 127 distinct letters, or whose trie
// needs a longer child offset, is written in version 1 (utf8_format.h),
// whose frequencies have 31 bits.
constexpr uint32_t kCompactVersion = 2;
constexpr unsigned kCompactLetters = 128;  // alphabet entries, entry 0 unused
constexpr unsigned kNoLetter = 0x80;       // a query letter outside the alphabet

struct CompactHeader {
  uint32_t zero;
  char magic[4];
  uint32_t version;
  uint32_t count;
  uint32_t words;
  uint32_t checksum;
  uint32_t letters;
  uint32_t reserved;
  uint32_t alphabet[kCompactLetters];
};
static_assert(sizeof(CompactHeader) == 544);
static_assert(std::is_trivially_copyable_v<CompactHeader>);

// Bytes of the header that the checksum covers, before the records.
constexpr size_t kCompactChecked = sizeof(CompactHeader) - 24;

// A dictionary's alphabet, with what the engines look up in it: each
// letter's UTF-8, and under each fold (caseless, accentless, both: the
// index foldIndex gives) the class of each letter, named by its smallest
// member.
struct CompactAlphabet {
  uint32_t size = 0;
  char32_t letter[kCompactLetters] = {};
  char utf8[kCompactLetters][4] = {};
  uint8_t utf8Length[kCompactLetters] = {};

  struct Classes {
    uint8_t rep[kCompactLetters];        // the smallest index whose letter folds alike
    uint8_t top[kCompactLetters];        // at a rep: the largest index of its class
    uint8_t start[kCompactLetters + 1];  // at a rep: its members, members[start[r]..start[r + 1])
    uint8_t members[kCompactLetters];
    char32_t folded[kCompactLetters];  // each letter folded
  };
  Classes classes[3] = {};

  // Takes letters[1..size], ascending, and fills in the tables.
  void set(const char32_t* letters, uint32_t size);

  // The index of each code point below kDirectLetters, or kNoLetter: the
  // letters of every script of one or two bytes of UTF-8.
  static constexpr char32_t kDirectLetters = 0x800;
  uint8_t direct[kDirectLetters] = {};

  // The index of code point c, or kNoLetter.
  unsigned char indexOf(char32_t c) const {
    if (c < kDirectLetters) return direct[c];
    uint32_t lo = 1, hi = size + 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (letter[mid] < c)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo <= size && letter[lo] == c ? static_cast<unsigned char>(lo) : kNoLetter;
  }
  // The class, under fold k, of the letters that fold to the code point f
  // (folded already), or kNoLetter when none of the alphabet does.
  unsigned char classOf(int k, char32_t f) const {
    const Classes& c = classes[k];
    for (uint32_t i = 1; i <= size; ++i)
      if (c.folded[i] == f) return c.rep[i];
    return kNoLetter;
  }
};

// The frequency of an end-of-word record, read from the two escape slots
// behind it when its value is the escape.
inline int64_t compactFrequencyAt(const Node* record) {
  const uint32_t value = valueOf(record);
  if (value != kFrequencyEscape) return value;
  int64_t escaped;
  static_assert(sizeof(escaped) == 2 * sizeof(Node));
  std::memcpy(&escaped, record + 1, sizeof escaped);
  return escaped;
}

// The compact records of the version-1 records `wide` and the counts of
// their end-of-word records (compileUtf8Words), with their alphabet
// (entries 1..A of `alphabet`, entry 0 none), or nothing when the list does
// not fit: more than 127 letters, or a child offset above kMaxChildOffset.
std::optional<std::vector<Node>> compactFromUtf8(const std::vector<Utf8Node>& wide,
                                                 const std::vector<int64_t>& counts,
                                                 std::vector<char32_t>& alphabet);

// The header (with the checksum) and the records; false when the stream failed.
bool writeCompactDictionary(const std::vector<Node>& records, const std::vector<char32_t>& alphabet,
                            std::ostream& out);

// Checks the header's alphabet fields and the records in one forward pass,
// as validateUtf8Dictionary does (the checksum first); `alphabet` is filled
// in from the header when it is sound.
LoadResult validateCompactDictionary(const CompactHeader& header, const Node* records, size_t count,
                                     CompactAlphabet& alphabet);

// The records as a DOT graph, as writeArrayGraph draws the other formats,
// letters as UTF-8.
void writeCompactArrayGraph(const Node* records, size_t count, const CompactAlphabet& alphabet,
                            std::ostream& out);

}  // namespace nearword::detail
