// The compact form of the UTF-8 format (compact_format.h): its alphabet's
// tables, its check, its loading after the header's first fields (which
// utf8_loader.cpp reads and checks for both versions) and its dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "compact_format.h"
#include "crc.h"
#include "letter_fold.h"
#include "utf8_loader.h"
#include "utf8_text.h"

namespace nearword::detail {

// Checks compact dictionaries and brings them into memory, from a file, a stream or bytes the
// caller holds, and draws their records as a graph. load and borrow settle the sizes first, give
// the records to a local dictionary and call its check, which runs validateCompactDictionary over
// them; only then does the result move to `out`, so a refusal leaves `out` as it was. The
// alphabet's lookup tables are built last, from a header that has passed, and the graph takes its
// letters' UTF-8 from those tables.
void CompactAlphabet::set(const char32_t* letters, uint32_t n) {
  *this = CompactAlphabet();
  size = n;
  // Zero would read as entry 0, so code points outside the alphabet need the explicit kNoLetter.
  std::fill(std::begin(direct), std::end(direct), static_cast<uint8_t>(kNoLetter));
  for (uint32_t i = 1; i <= n; ++i) {
    letter[i] = letters[i];
    if (letters[i] < kDirectLetters) direct[letters[i]] = static_cast<uint8_t>(i);
    utf8Length[i] = static_cast<uint8_t>(encodeUtf8(letters[i], utf8[i]));
  }
  for (const LetterFold fold : {LetterFold{true, false}, {false, true}, {true, true}}) {
    Classes& c = classes[foldIndex(fold)];
    for (uint32_t i = 1; i <= n; ++i) {
      c.folded[i] = fold.of(letters[i]);
      c.rep[i] = static_cast<uint8_t>(i);
      // The first earlier letter that folds alike is its class's smallest, so its rep names the
      // class. With A, B, a as letters 1 to 3 and a fold that joins A and a, rep is 1, 2, 1 and
      // top[1] ends at 3.
      for (uint32_t j = 1; j < i; ++j) {
        if (c.folded[j] == c.folded[i]) {
          c.rep[i] = c.rep[j];
          break;
        }
      }
      c.top[c.rep[i]] = static_cast<uint8_t>(i);
    }
    // Members grouped by class, in index order within each.
    uint32_t at = 0;
    // Every index gets a start, also one that is no rep, so that start[r + 1] ends r's range. With
    // rep 1, 2, 1 the members are 1, 3, 2 and the starts of 1, 2, 3 are 0, 2, 3.
    for (uint32_t r = 0; r <= n; ++r) {
      c.start[r] = static_cast<uint8_t>(at);
      if (r == 0 || c.rep[r] != r) continue;
      for (uint32_t i = r; i <= n; ++i)
        if (c.rep[i] == r) c.members[at++] = static_cast<uint8_t>(i);
    }
    for (uint32_t r = n + 1; r <= kCompactLetters; ++r) c.start[r] = static_cast<uint8_t>(at);
  }
}

namespace {

constexpr size_t kBlock = 4096;  // records checksummed at a time, as version 1's

// The alphabet's fields: nothing, or a refusal naming the entry.
LoadResult checkAlphabet(const CompactHeader& h) {
  const auto refuse = [](std::string why) {
    return LoadError{LoadFault::kBadRecords, "alphabet: " + std::move(why)};
  };
  if (h.letters >= kCompactLetters)
    return refuse(std::to_string(h.letters) + " letters, at most " +
                  std::to_string(kCompactLetters - 1));
  if (h.reserved != 0) return refuse("the field after the letter count is not 0");
  if (h.alphabet[0] != 0) return refuse("entry 0 is not 0");
  for (uint32_t i = 1; i < kCompactLetters; ++i) {
    const uint32_t c = h.alphabet[i];
    if (i > h.letters) {
      if (c != 0) return refuse("entry " + std::to_string(i) + " past the letters is not 0");
      continue;
    }
    if (c == 0 || !isScalarValue(c))
      return refuse("entry " + std::to_string(i) + " is 0x" + hexDigits(c, 6) + ", no letter");
    // Strict ascent rules out duplicates, and the binary search in indexOf depends on it.
    if (i > 1 && c <= h.alphabet[i - 1])
      return refuse("entry " + std::to_string(i) + " " + codePointName(c) + " follows " +
                    codePointName(h.alphabet[i - 1]) + " (letters ascend)");
  }
  return std::nullopt;
}

}  // namespace

// One forward pass, as validateUtf8Dictionary's, through a GroupPass
// (utf8_loader.h).
LoadResult validateCompactDictionary(const CompactHeader& h, const Node* records, size_t n,
                                     CompactAlphabet& alphabet) {
  uint32_t crc = crc32c(0, reinterpret_cast<const char*>(&h) + 24, kCompactChecked);
  // A fault is kept, not returned, until every record is in the checksum, so that a damaged file
  // is reported as damaged and not by some record the damage garbled.
  LoadResult fault = checkAlphabet(h);
  if (!fault && n < 1) fault = LoadError{LoadFault::kBadRecords, "no root record"};
  // For each record, 0 when no child group is known to start there, else one more than the UTF-8
  // bytes on the path to that group. The largest, 1023 + 1, fits 16 bits.
  std::vector<uint16_t> bytesPlusOne(fault ? 0 : n, 0);
  if (!fault) {
    const uint32_t root = recordWord(records);
    // That is 0xBF000001 with records behind the root and 0xBF000000 without.
    const uint32_t expected =
        uint32_t{kRootLetter} << kLetterShift | uint32_t{1} << kLastShift | (n > 1 ? 1u : 0u);
    if (root != expected)
      fault = recordFault(
          0, "root record is 0x" + hexDigits(root, 8) + ", expected 0x" + hexDigits(expected, 8));
    else if (n > 1)
      bytesPlusOne[1] = 1;
  }
  GroupPass group;
  uint32_t wordsSeen = 0;
  size_t i = 1;  // the next record, past an escape word that ended a block
  for (size_t block = 0; block < n; block += kBlock) {
    const size_t end = std::min(n, block + kBlock);
    crc = crc32c(crc, records + block, (end - block) * sizeof(Node));
    if (fault) continue;
    // i carries over between blocks: an escape at record 4095 moves it on to 4098, past the start
    // of the block at 4096.
    for (; i < end && !fault; ++i) {
      const uint32_t r = recordWord(records + i);
      if ((fault = group.enter(i, bytesPlusOne))) break;
      const uint32_t depth = group.depth;
      const unsigned letter = letterOf(r);
      const uint32_t value = valueOf(r);
      if (letter != 0) {
        const uint32_t bytes = letter <= h.letters ? utf8Length(h.alphabet[letter]) : 0;
        if (letter > h.letters) {
          fault = recordFault(i, "letter " + std::to_string(letter) +
                                     " lies outside the alphabet's " + std::to_string(h.letters));
        } else if (letter <= group.previous) {
          fault = recordFault(i, "letter " + std::to_string(letter) + " follows " +
                                     std::to_string(group.previous) +
                                     " in the group that starts at record " +
                                     std::to_string(group.start) + " (letters ascend)");
        } else if (value == 0) {
          fault = recordFault(i, "letter record with child offset 0");
        } else if (value > kMaxChildOffset || i + value >= n) {
          fault = recordFault(i, "child group at " + std::to_string(i + uint64_t{value}) +
                                     " lies outside the " + std::to_string(n) + " records");
        } else if (depth + bytes > static_cast<uint32_t>(kMaxWordLength)) {
          fault = recordFault(
              i, "trie path longer than " + std::to_string(kMaxWordLength) + " bytes of UTF-8");
        } else if (bytesPlusOne[i + value] != 0) {
          fault = recordFault(
              i, "child group at " + std::to_string(i + value) + " already has a parent");
        } else {
          // Offsets only run forwards, so this mark stands before the pass reaches the group. Two
          // bytes of path and a two-byte letter store 2 + 2 + 1 = 5.
          bytesPlusOne[i + value] = static_cast<uint16_t>(depth + bytes + 1);
        }
        group.previous = letter;
      } else if (!isLast(r)) {
        fault = recordFault(i, "end-of-word record is not the last of its group");
      } else {
        ++wordsSeen;
        if (value == kFrequencyEscape) {
          if (i + 2 >= n) {
            fault = recordFault(i, "frequency escape without its two escape words");
          } else if (compactFrequencyAt(records + i) < 0) {
            fault = recordFault(i + 1, "escape words hold a negative frequency");
          } else if (bytesPlusOne[i + 1] != 0 || bytesPlusOne[i + 2] != 0) {
            // Only records already passed can have marked these slots, and later offsets start
            // beyond them, so looking once here is enough.
            fault = recordFault(i + (bytesPlusOne[i + 1] != 0 ? 1 : 2),
                                "a child group starts at an escape word");
          } else {
            i += 2;  // the escape words are no records
          }
        }
      }
      // The last record of the array cannot leave a group open: a letter there has no room for
      // children, and an end-of-word record must have last set.
      if (isLast(r)) group.open = false;
    }
  }
  if (crc != h.checksum)
    return LoadError{LoadFault::kBadChecksum,
                     "the CRC-32C of the alphabet and records is 0x" + hexDigits(crc, 8) +
                         ", the header says 0x" + hexDigits(h.checksum, 8) +
                         " (the file is damaged, or changed while it was read)"};
  if (fault) return fault;
  if (wordsSeen != h.words)
    return LoadError{LoadFault::kBadRecords, "the records hold " + std::to_string(wordsSeen) +
                                                 " words, the header says " +
                                                 std::to_string(h.words)};
  char32_t letters[kCompactLetters] = {};
  for (uint32_t i = 1; i <= h.letters; ++i) letters[i] = h.alphabet[i];
  alphabet.set(letters, h.letters);
  return std::nullopt;
}

// --- Loading -----------------------------------------------------------------

namespace {

// Widened to 64 bits before the product, as 4 bytes times a 32-bit count can pass 2^32. Three
// records make 544 + 12 = 556 bytes.
uint64_t bytesFor(uint32_t count) { return sizeof(CompactHeader) + uint64_t{count} * sizeof(Node); }

LoadError tooShort(uint64_t size) {
  return {LoadFault::kTooShort, "file is " + std::to_string(size) +
                                    " bytes, too short for the 544-byte header of version 2"};
}

}  // namespace

// Needs the records held already, since records() and count() supply what is validated. The
// alphabet and word count are set only on success.
bool HeldCompactDictionary::check(const CompactHeader& h, LoadError& error) {
  auto alphabet = std::make_shared<CompactAlphabet>();
  if (LoadResult fault = validateCompactDictionary(h, records(), count(), *alphabet)) {
    error = std::move(*fault);
    return false;
  }
  alphabet_ = std::move(alphabet);
  setWords(h.words);
  return true;
}

// Takes over with the descriptor just behind `first`, the fields already read, and reads the rest
// of the header from there. A regular file's size is tested against the header's count; a stream
// has no size to test.
bool HeldCompactDictionary::load(const DictionaryFile& file, const Utf8Header& first, bool map,
                                 HeldCompactDictionary& out, LoadError& error) {
  const auto size = static_cast<uint64_t>(file.st.st_size);
  CompactHeader h{};
  std::memcpy(&h, &first, sizeof first);
  if (file.regular() && size < sizeof h) {
    error = tooShort(size);
    return false;
  }
  constexpr size_t kRest = sizeof(CompactHeader) - sizeof(Utf8Header);
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(&h) + sizeof first, kRest);
  if (got < 0) {
    error = {LoadFault::kUnreadable, "cannot read the file"};
    return false;
  }
  // A regular file was long enough by its recorded size, so a short read means it shrank; a stream
  // simply ended early.
  if (got < static_cast<ssize_t>(kRest)) {
    error = file.regular() ? LoadError{LoadFault::kChanged, kChangedWhileRead}
                           : tooShort(sizeof first + static_cast<uint64_t>(got));
    return false;
  }
  HeldCompactDictionary loaded;
  if (!file.regular()) {
    if (!readStreamRecords(file.fd, h.count, sizeof h, loaded.owned(), error)) return false;
    loaded.holdOwned();
    if (!loaded.check(h, error)) return false;
  } else {
    // An exact match is required before the records are read, so a header count beyond the file's
    // real length is refused early.
    if (size != bytesFor(h.count)) {
      error = sizeMismatch(std::to_string(size), h.count, bytesFor(h.count));
      return false;
    }
    // Read and checked before a mapping, as version 1 is.
    if (!readRecordsOfFile(file, h.count, static_cast<off_t>(size), loaded.owned(),
                           "cannot read the file", error))
      return false;
    loaded.holdOwned();
    if (!loaded.check(h, error)) return false;
    if (map) {
      // Swapping with an empty vector gives the memory back, which clear() would not, so the heap
      // copy is gone before the file is mapped.
      std::vector<Node>().swap(loaded.owned());
      if (!loaded.mapCheckedFile(file, size, sizeof h, h.count, error)) return false;
    }
  }
  out = std::move(loaded);
  return true;
}

bool HeldCompactDictionary::borrow(const char* bytes, size_t size, HeldCompactDictionary& out,
                                   LoadError& error) {
  // The 544-byte header is a multiple of 4, so testing the start of the bytes also settles the
  // alignment of the records behind it.
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(Node) != 0) {
    error = {LoadFault::kMisaligned, "the bytes do not start at a multiple of " +
                                         std::to_string(alignof(Node)) + " in memory"};
    return false;
  }
  CompactHeader h{};
  if (size < sizeof h) {
    error = tooShort(size);
    return false;
  }
  std::memcpy(&h, bytes, sizeof h);
  if (size != bytesFor(h.count)) {
    error = sizeMismatch(std::to_string(size), h.count, bytesFor(h.count));
    return false;
  }
  HeldCompactDictionary loaded;
  loaded.holdBorrowed(reinterpret_cast<const Node*>(bytes + sizeof h), h.count);
  if (!loaded.check(h, error)) return false;
  out = std::move(loaded);
  return true;
}

// --- Graph dump --------------------------------------------------------------

void writeCompactArrayGraph(const Node* records, size_t count, const CompactAlphabet& alphabet,
                            std::ostream& out) {
  out << "digraph G {\n";
  for (size_t i = 0; i < count; ++i) {
    const uint32_t r = recordWord(records + i);
    if (letterOf(r) == 0) {
      out << i << " [color=red label=" << compactFrequencyAt(records + i) << "];\n";
      if (valueOf(r) == kFrequencyEscape) i += 2;
      continue;
    }
    out << i << " [label=\"\"];\n";
    // Walks the child group to its last record. In checked records an end-of-word record closes
    // its group, so the walk does not run into escape slots.
    for (size_t j = i + valueOf(r); j < count; ++j) {
      const uint32_t child = recordWord(records + j);
      out << i << " -> " << j << " [label=\"";
      const unsigned c = letterOf(child);
      if (c == 0) {
        out << '$';
      } else {
        const char32_t letter = alphabet.letter[c];
        // Both characters would break the quoted DOT label if left bare.
        if (letter == '"' || letter == '\\') out << '\\';
        out.write(alphabet.utf8[c], alphabet.utf8Length[c]);
      }
      out << "\"];\n";
      if (isLast(child)) break;
    }
  }
  out << "}\n";
}

}  // namespace nearword::detail
