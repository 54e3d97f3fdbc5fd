// The second compiled format, for UTF-8 dictionaries: a trie of Unicode code
// points as one flat array of 8-byte records, breadth-first, behind a header
// that a reader of the first format refuses; its writer (utf8_writer.cpp),
// its check (utf8_loader.cpp, which also loads it: utf8_loader.h) and its
// Graphviz dumps (utf8_dump.cpp).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "dictionary.h"
#include "utf8_text.h"

namespace nearword::detail {

// The file: a 24-byte header, then the N records. All fields little-endian.
//
//   offset 0   4 bytes  0, which the first format's loader refuses as a
//                       record count below 1
//   offset 4   4 bytes  the magic "NWU8"
//   offset 8   4 bytes  version, 1
//   offset 12  4 bytes  record count N, at least 1
//   offset 16  4 bytes  words: the number of end-of-word records
//   offset 20  4 bytes  CRC-32C (Castagnoli, crc.h) of the 8 x N bytes of records
//   offset 24  8 x N    records 0 to N - 1
//
// The file body is the memory form, so the host must be little-endian.
struct Utf8Header {
  uint32_t zero;
  char magic[4];
  uint32_t version;
  uint32_t count;
  uint32_t words;
  uint32_t checksum;
};
static_assert(sizeof(Utf8Header) == 24);
static_assert(std::is_trivially_copyable_v<Utf8Header>);
static_assert(std::endian::native == std::endian::little,
              "the compiled dictionary is read as little-endian memory");

constexpr char kUtf8Magic[4] = {'N', 'W', 'U', '8'};
constexpr uint32_t kUtf8Version = 1;

// One record, two little-endian 32-bit words:
//
//   head   bits 0-20   letter  U+0001-U+10FFFF (no surrogate): a letter
//                              record, one edge of the trie; 0: an
//                              end-of-word record
//          bits 21-30  zero
//          bit 31      last    set on the final record of a sibling group
//   value  bits 0-31           letter record: child offset (index of the
//                              first child minus its own, at least 1);
//                              end-of-word record: the frequency, 0 to
//                              2,147,483,647
//
// - Record 0 is the root: letter '?', last set, value 1 (its group follows
//   it), or 0 in a dictionary without words.
// - A sibling group holds its letter records in ascending code point order,
//   so no letter appears twice and a word's letters are read in byte order;
//   the end-of-word record, if a word ends there, comes last.
// - Every record after the root lies in exactly one group that exactly one
//   letter record points at.
// - A word is at most kMaxWordLength bytes of UTF-8, in NFC.
struct Utf8Node {
  uint32_t head;
  uint32_t value;
};
static_assert(sizeof(Utf8Node) == 8);
static_assert(std::is_trivially_copyable_v<Utf8Node>);

constexpr uint32_t kUtf8LetterMask = 0x1FFFFF;      // head bits 0-20
constexpr uint32_t kUtf8ReservedMask = 0x7FE00000;  // head bits 21-30, always 0
constexpr int kUtf8LastShift = 31;                  // head bit 31
constexpr uint32_t kUtf8MaxFrequency = 0x7FFFFFFF;

// Bits 0-20 of the head: the letter, 0 on an end-of-word record.
constexpr char32_t letterOf(const Utf8Node& r) { return r.head & kUtf8LetterMask; }
// Bit 31 of the head: the final record of its sibling group.
constexpr bool isLast(const Utf8Node& r) { return (r.head >> kUtf8LastShift) != 0; }
// The first record of the group below the letter record `r`.
inline const Utf8Node* childGroup(const Utf8Node* r) { return r + r->value; }
// The frequency of an end-of-word record.
constexpr int32_t frequencyOf(const Utf8Node& r) { return static_cast<int32_t>(r.value); }

constexpr Utf8Node utf8Record(char32_t letter, bool last, uint32_t value) {
  return {static_cast<uint32_t>(letter) | (last ? uint32_t{1} << kUtf8LastShift : 0), value};
}

// --- Writing -----------------------------------------------------------------

// One word of a UTF-8 list: valid UTF-8 in NFC, at most kMaxWordLength
// bytes, no zero byte; its frequency 0 to INT64_MAX.
// (WordEntry of dictionary.h.)

// The records of the words, in the order of the list; a word listed twice
// keeps its first frequency, stored as kUtf8MaxFrequency where it is more.
// With `counts`, each end-of-word record's frequency as the list gives it is
// appended to it, in the records' order. Throws TooMuchNodes (dictionary.h)
// past 2^32 - 1 records.
std::vector<Utf8Node> compileUtf8Words(const std::vector<WordEntry>& words,
                                       std::vector<int64_t>* counts = nullptr);

// The header (with the checksum of the records) and the records; false when
// the stream failed.
bool writeUtf8Dictionary(const std::vector<Utf8Node>& records, std::ostream& out);

// The bytes writeUtf8Dictionary writes.
std::string utf8DictionaryBytes(const std::vector<Utf8Node>& records);

// --- Checking ----------------------------------------------------------------

// Checks the records in one forward pass, computing their CRC-32C on the way:
// every letter, flag, offset and frequency, that the reachable records form a
// tree covering every record, and the word count and checksum of the header.
// Returns nothing, or a refusal that says what is wrong: kBadChecksum for a
// checksum that differs, reported before any other fault since then the
// other faults are its consequence, else kBadRecords.
LoadResult validateUtf8Dictionary(const Utf8Node* records, size_t count, uint32_t words,
                                  uint32_t checksum);

// --- Graph dumps -------------------------------------------------------------

// The records as a DOT graph, as writeArrayGraph draws the first format:
// letters as UTF-8, '"' and '\' escaped.
void writeArrayGraph(const Utf8Node* records, size_t count, std::ostream& out);
// The trie as a DOT graph, numbered as printDictionary numbers a pointer
// trie whose chains are the sibling groups.
void writeUtf8TrieGraph(const Utf8Node* records, size_t count, std::ostream& out);

}  // namespace nearword::detail
