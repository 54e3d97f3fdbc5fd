// The dictionary: the compiled format (a letter trie as one flat array of
// 4-byte records) and its check, the pointer trie built from a word list, the
// breadth-first flattening and writer, and the Graphviz dumps. Its loader is
// loader.h; open_dictionary.h opens either format.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "load_error.h"

namespace nearword::detail {

// One record of the compiled dictionary. Read as a little-endian 32-bit word:
//
//   byte 0..2  bits 0-23   value   child offset (letter record) or frequency
//                                  (end-of-word record), unsigned
//   byte 3     bits 24-30  letter  1-127: letter record; 0: end-of-word record
//   byte 3     bit 31      last    1 on the final record of a sibling group
//
// Kinds of record:
// - root record, index 0: letter '?', last 1, value = offset of the root's
//   group (1), or 0 when the dictionary holds no word;
// - letter record: one trie edge; its children are the sibling group from
//   index + value up to the first record with last set (offset 1..kMaxChildOffset);
// - end-of-word record: always the last record of its group; value is the
//   frequency, or kFrequencyEscape, in which case the next slot (the escape
//   word) holds the frequency as a signed 32-bit little-endian integer.
//
// The file is the record count N (signed 32-bit LE) followed by the N records;
// the file body is the memory form, so the host must be little-endian and
// lay out the bit-fields from the low bit, as GCC and Clang do on x86-64 and
// AArch64.
struct Node {
  uint32_t value : 24;
  uint32_t letter : 7;
  uint32_t last : 1;
};
static_assert(sizeof(Node) == 4);
static_assert(std::is_trivially_copyable_v<Node>);
static_assert(std::endian::native == std::endian::little,
              "the compiled dictionary is read as little-endian memory");

constexpr uint32_t kFrequencyEscape = 0xFFFFFF;
constexpr uint32_t kMaxChildOffset = 0xFFFFFE;
constexpr uint32_t kMaxInlineFrequency = 0xFFFFFE;
constexpr uint8_t kRootLetter = '?';
// Letters of a word, not counting its terminating zero byte.
constexpr int kMaxWordLength = 1023;

// --- Reading a record --------------------------------------------------------
//
// The fields of a record, named once. Every reader of records takes them
// through these, the search's inner loops included. On a record in memory,
// letterOf, isLast and valueOf read the bit-field, which loads just the
// bytes it needs; a loop that needs several fields of one record loads it
// once as its 32-bit word (recordWord) and cuts the fields from that word.
constexpr uint32_t kValueMask = 0xFFFFFF;  // bits 0-23: child offset or frequency
constexpr int kLetterShift = 24;           // bits 24-30: the letter
constexpr uint32_t kLetterMask = 0x7F;     // the letter's seven bits, after the shift
constexpr int kLastShift = 31;             // bit 31: last of its sibling group
#if !defined(__clang__)                    // Clang cannot yet bit_cast a bit-field at compile time.
static_assert(std::bit_cast<uint32_t>(Node{kValueMask, 0, 0}) == kValueMask &&
                  std::bit_cast<uint32_t>(Node{0, kLetterMask, 0}) == kLetterMask << kLetterShift &&
                  std::bit_cast<uint32_t>(Node{0, 0, 1}) == uint32_t{1} << kLastShift,
              "the masks and shifts name the bit-fields of Node");
#endif

// The record as the little-endian word it is (the table above Node).
inline uint32_t recordWord(const Node* record) {
  uint32_t word;
  static_assert(sizeof(word) == sizeof(Node));
  std::memcpy(&word, record, sizeof(word));
  return word;
}

// Bits 24-30: the letter, 1-127; 0 on an end-of-word record.
constexpr unsigned letterOf(uint32_t word) { return word >> kLetterShift & kLetterMask; }
// Bit 31: set on the final record of a sibling group.
constexpr bool isLast(uint32_t word) { return (word >> kLastShift) != 0; }
// Bits 0-23: the child offset of a letter record; the frequency, or
// kFrequencyEscape, of an end-of-word record.
constexpr uint32_t valueOf(uint32_t word) { return word & kValueMask; }

inline unsigned letterOf(const Node* record) { return record->letter; }
inline bool isLast(const Node* record) { return record->last != 0; }
inline uint32_t valueOf(const Node* record) { return record->value; }

// The first record of the sibling group below the letter record `record`
// (bits 0-23, an offset forwards from the record itself).
inline const Node* childGroup(const Node* record) { return record + valueOf(record); }

// The frequency of an end-of-word record, read from the escape word behind
// it when its value is the escape.
inline int32_t frequencyAt(const Node* record) {
  const uint32_t value = valueOf(record);
  if (value != kFrequencyEscape) return static_cast<int32_t>(value);
  int32_t escaped;
  static_assert(sizeof(escaped) == sizeof(Node));
  std::memcpy(&escaped, record + 1, sizeof(escaped));
  return escaped;
}

// --- Checking ----------------------------------------------------------------

// Checks the node array in one linear pass so that no reader following child
// offsets, last flags and frequency escapes can leave the array or build a
// word longer than kMaxWordLength. Returns nothing when the array is sound,
// else a kBadRecords refusal that says what is wrong (naming the record
// index). loader.h loads and checks a file.
LoadResult validateDictionary(const std::vector<Node>& nodes);
// The same over `count` records at `nodes`; when sound, `*words` (if given)
// becomes the number of words they hold, counted in the same pass.
LoadResult validateDictionary(const Node* nodes, size_t count, size_t* words = nullptr);

// --- Pointer trie and word list ----------------------------------------------

// A node of the pointer trie. Children form a chain through `sibling` in
// insertion order; letter 0 marks an end-of-word node carrying `freq`.
struct TrieNode {
  TrieNode* child;
  TrieNode* sibling;
  char letter;
  int32_t freq;
};

// Adds `word` with `freq` below `node`; a word already present keeps its
// first frequency.
void insert(TrieNode* node, const char* word, int32_t freq);

// One word of a list: `length` bytes at `bytes` (the word ends early at a
// zero byte, as a string would), and its frequency (for the first format at
// most INT32_MAX, which the reader holds it to).
struct WordEntry {
  const char* bytes;
  uint32_t length;
  int64_t freq;
};

// Builds below `root`, which has no children yet, the trie that inserting
// `words` in order would build (the same nodes, chains in the same order,
// first frequency kept), but level by level over the list, so that the nodes
// of one chain are made together instead of one word at a time.
void insertAll(TrieNode* root, const std::vector<WordEntry>& words);

// Frees every node of a trie.
void freeTrie(TrieNode* root);

// --- Flattening and writing --------------------------------------------------

// What the flattening throws when the records would not fit the format: a
// std::runtime_error whose message is "Too much nodes.", of a type of its
// own, so that a caller tells it from other faults by its type.
struct TooMuchNodes : std::runtime_error {
  TooMuchNodes() : std::runtime_error("Too much nodes.") {}
};

// Lays out every node below `root` breadth-first behind nodes[0] (the root's
// record) and sets the child offsets. Throws TooMuchNodes when an offset
// would exceed kMaxChildOffset.
void convertToVec(const TrieNode* root, std::vector<Node>& nodes);

// The compiled form of a trie: the root record followed by convertToVec's.
std::vector<Node> compileTrie(const TrieNode* root);

// Writes the record count and the records; false when the stream failed.
bool writeDictionary(const std::vector<Node>& nodes, std::ostream& out);

// --- Graph dumps -------------------------------------------------------------

// The node array as a DOT graph; also prints "Nodes: N" on stdout. The
// array must be sound (validateDictionary). An end-of-word record shows its
// real frequency, and escape words are passed over.
void printDictionary(const std::vector<Node>& nodes, std::ostream& out);
// The same DOT graph without the "Nodes: N" line, for a caller that writes
// that line itself first.
void writeArrayGraph(const Node* nodes, size_t count, std::ostream& out);
// The pointer trie as a DOT graph.
void printDictionary(const TrieNode* root, std::ostream& out);
// Writes node `t` numbered `k` in the chain of node `p`, its followers and
// its subtree; returns how many numbers it used.
int32_t printDictionary_(const TrieNode* t, int32_t k, int32_t p, std::ostream& out);

}  // namespace nearword::detail
