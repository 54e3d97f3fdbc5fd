// Checking and loading the UTF-8 format, in the order of the header's table
// in utf8_format.h.
#include "utf8_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crc.h"

namespace nearword::detail {

namespace {

// Records checksummed at a time, so that a block is still in the cache when
// the checks read it.
constexpr size_t kBlock = 4096;

// The root: the letter '?' and the last flag, its group right behind it (or
// none in a dictionary of one record).
LoadResult checkRoot(const Utf8Node& root, size_t n) {
  if (root.head != utf8Record(kRootLetter, true, 0).head)
    return recordFault(0, "root record has head 0x" + hexDigits(root.head, 8) + ", expected 0x" +
                              hexDigits(utf8Record(kRootLetter, true, 0).head, 8) +
                              " (letter '?', last)");
  if (root.value != (n > 1 ? 1u : 0u))
    return recordFault(
        0, "root group at " + std::to_string(root.value) + ", expected " +
               (n > 1 ? "1, right behind the root" : "0 in a dictionary of one record"));
  return std::nullopt;
}

// What the pass found against what the header says: the checksum, reported
// before any other fault since a damaged record causes them, then the fault,
// then the word count.
LoadResult againstHeader(uint32_t crc, uint32_t checksum, LoadResult fault, uint32_t wordsSeen,
                         uint32_t words) {
  if (crc != checksum)
    return LoadError{LoadFault::kBadChecksum,
                     "the records' CRC-32C is 0x" + hexDigits(crc, 8) + ", the header says 0x" +
                         hexDigits(checksum, 8) +
                         " (the file is damaged, or changed while it was read)"};
  if (fault) return fault;
  // No group is open at the end: the last record lies in the deepest group,
  // and is an end-of-word record (which must be last) or a letter record
  // without children (whose offset would lie outside).
  if (wordsSeen != words)
    return LoadError{LoadFault::kBadRecords, "the records hold " + std::to_string(wordsSeen) +
                                                 " words, the header says " +
                                                 std::to_string(words)};
  return std::nullopt;
}

}  // namespace

// One forward pass, as validateDictionary's over the first format, through
// a GroupPass (utf8_loader.h). A record that lies in no announced group, a group that starts inside
// another or has two parents, and letters out of ascending order are refused: the records then form
// one tree, each met once by a walk, and no path spells more than kMaxWordLength bytes.
LoadResult validateUtf8Dictionary(const Utf8Node* records, size_t n, uint32_t words,
                                  uint32_t checksum) {
  if (n < 1) return LoadError{LoadFault::kBadRecords, "no root record"};
  std::vector<uint16_t> bytesPlusOne(n, 0);
  LoadResult fault = checkRoot(records[0], n);
  if (!fault && n > 1) bytesPlusOne[1] = 1;

  GroupPass group;
  uint32_t wordsSeen = 0;
  uint32_t crc = 0;
  for (size_t block = 0; block < n; block += kBlock) {
    const size_t end = std::min(n, block + kBlock);
    crc = crc32c(crc, records + block, (end - block) * sizeof(Utf8Node));
    if (fault) continue;  // only the checksum is still wanted
    for (size_t i = std::max<size_t>(block, 1); i < end && !fault; ++i) {
      const Utf8Node r = records[i];
      if ((fault = group.enter(i, bytesPlusOne))) break;
      const uint32_t depth = group.depth;
      if ((r.head & kUtf8ReservedMask) != 0) {
        fault = recordFault(i, "head 0x" + hexDigits(r.head, 8) + " has bits 21-30 set");
        break;
      }
      const char32_t letter = letterOf(r);
      if (letter != 0) {
        if (letter > kMaxCodePoint) {
          fault = recordFault(i, "letter 0x" + hexDigits(letter, 6) + " lies above U+10FFFF");
        } else if (letter >= kFirstSurrogate && letter <= kLastSurrogate) {
          fault = recordFault(i, "letter " + codePointName(letter) + " is a surrogate");
        } else if (letter <= group.previous) {
          fault = recordFault(i, "letter " + codePointName(letter) + " follows " +
                                     codePointName(group.previous) +
                                     " in the group that starts at record " +
                                     std::to_string(group.start) + " (letters ascend)");
        } else if (r.value == 0) {
          fault = recordFault(i, "letter record with child offset 0");
        } else if (i + r.value >= n) {
          fault = recordFault(i, "child group at " + std::to_string(i + uint64_t{r.value}) +
                                     " lies outside the " + std::to_string(n) + " records");
        } else if (depth + utf8Length(letter) > static_cast<uint32_t>(kMaxWordLength)) {
          fault = recordFault(
              i, "trie path longer than " + std::to_string(kMaxWordLength) + " bytes of UTF-8");
        } else if (bytesPlusOne[i + r.value] != 0) {
          fault = recordFault(
              i, "child group at " + std::to_string(i + r.value) + " already has a parent");
        } else {
          bytesPlusOne[i + r.value] = static_cast<uint16_t>(depth + utf8Length(letter) + 1);
        }
        group.previous = letter;
      } else if (!isLast(r)) {
        fault = recordFault(i, "end-of-word record is not the last of its group");
      } else if (r.value > kUtf8MaxFrequency) {
        fault = recordFault(i, "frequency " + std::to_string(r.value) + " is above 2147483647");
      } else {
        ++wordsSeen;
      }
      if (isLast(r)) group.open = false;
    }
  }
  return againstHeader(crc, checksum, std::move(fault), wordsSeen, words);
}

// --- Loading -----------------------------------------------------------------

namespace {

// The header's fields after the zero word, which told the format, checked
// in the order of the table: nothing, or a kBadHeader refusal. A stream's
// magic is read only here.
LoadResult checkHeader(const Utf8Header& h) {
  const auto refuse = [](std::string why) {
    return LoadError{LoadFault::kBadHeader, std::move(why)};
  };
  if (std::memcmp(h.magic, kUtf8Magic, 4) != 0) {
    return refuse("the magic after the zero word is 0x" + hexDigits(h.magic[0] & 0xFFu, 2) +
                  hexDigits(h.magic[1] & 0xFFu, 2) + hexDigits(h.magic[2] & 0xFFu, 2) +
                  hexDigits(h.magic[3] & 0xFFu, 2) + ", not \"NWU8\"");
  }
  if (h.version != kUtf8Version && h.version != kCompactVersion)
    return refuse("version " + std::to_string(h.version) + ", but this reader knows versions " +
                  std::to_string(kUtf8Version) + " and " + std::to_string(kCompactVersion));
  if (h.count < 1) return refuse("record count 0 is below 1");
  return std::nullopt;
}

uint64_t bytesFor(uint32_t count) {
  return sizeof(Utf8Header) + uint64_t{count} * sizeof(Utf8Node);
}

LoadError tooShort(uint64_t size) {
  return {LoadFault::kTooShort,
          "file is " + std::to_string(size) + " bytes, too short for the 24-byte header"};
}

bool headerRefused(const Utf8Header& h, LoadError& error) {
  LoadResult fault = checkHeader(h);
  if (!fault) return false;
  error = std::move(*fault);
  return true;
}

// The records checked against the header `h`.
bool recordsRefused(const Utf8Node* records, size_t count, const Utf8Header& h, LoadError& error) {
  LoadResult fault = validateUtf8Dictionary(records, count, h.words, h.checksum);
  if (!fault) return false;
  error = std::move(*fault);
  return true;
}

}  // namespace

bool looksLikeUtf8Dictionary(const char* head, size_t size) {
  return size >= 8 && std::memcmp(head, "\0\0\0\0", 4) == 0 &&
         std::memcmp(head + 4, kUtf8Magic, 4) == 0;
}

bool HeldUtf8Dictionary::load(const DictionaryFile& file, bool map, HeldUtf8Dictionary& out,
                              HeldCompactDictionary& compact, bool& isCompact, LoadError& error) {
  const auto size = static_cast<uint64_t>(file.st.st_size);
  Utf8Header h{};
  if (file.regular() && size < sizeof h) {
    error = tooShort(size);
    return false;
  }
  // The rest of the header behind the zero word.
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(&h) + 4, sizeof h - 4);
  if (got < 0) {
    error = {LoadFault::kUnreadable, "cannot read the file"};
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof h - 4)) {
    // Shorter than fstat said a moment ago, or a stream that ended early.
    error = file.regular() ? LoadError{LoadFault::kChanged, kChangedWhileRead}
                           : tooShort(4 + static_cast<uint64_t>(got));
    return false;
  }
  if (headerRefused(h, error)) return false;
  if (h.version == kCompactVersion) {
    if (!HeldCompactDictionary::load(file, h, map, compact, error)) return false;
    isCompact = true;
    return true;
  }
  HeldUtf8Dictionary loaded;
  if (!file.regular()) {
    if (!readStreamRecords(file.fd, h.count, sizeof h, loaded.owned(), error) ||
        recordsRefused(loaded.owned().data(), loaded.owned().size(), h, error))
      return false;
    loaded.holdOwned();
  } else {
    // Held against the count before anything is mapped or allocated.
    if (size != bytesFor(h.count)) {
      error = sizeMismatch(std::to_string(size), h.count, bytesFor(h.count));
      return false;
    }
    // One read into memory of our own, behind the header just read; also
    // when the file is to be mapped, so that the check reads the file and
    // never faults on a page that a truncation took away.
    std::vector<Utf8Node>& records = loaded.owned();
    if (!readRecordsOfFile(file, h.count, static_cast<off_t>(size), records, "cannot read the file",
                           error))
      return false;
    if (recordsRefused(records.data(), records.size(), h, error)) return false;
    if (!map) {
      loaded.holdOwned();
    } else {
      std::vector<Utf8Node>().swap(records);
      if (!loaded.mapCheckedFile(file, size, sizeof h, h.count, error)) return false;
    }
  }
  loaded.setWords(h.words);
  out = std::move(loaded);
  return true;
}

bool HeldUtf8Dictionary::borrow(const char* bytes, size_t size, HeldUtf8Dictionary& out,
                                HeldCompactDictionary& compact, bool& isCompact, LoadError& error) {
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(Utf8Node) != 0) {
    error = {LoadFault::kMisaligned, "the bytes do not start at a multiple of " +
                                         std::to_string(alignof(Utf8Node)) + " in memory"};
    return false;
  }
  Utf8Header h{};
  if (size < sizeof h) {
    error = tooShort(size);
    return false;
  }
  std::memcpy(&h, bytes, sizeof h);
  if (headerRefused(h, error)) return false;
  if (h.version == kCompactVersion) {
    if (!HeldCompactDictionary::borrow(bytes, size, compact, error)) return false;
    isCompact = true;
    return true;
  }
  if (size != bytesFor(h.count)) {
    error = sizeMismatch(std::to_string(size), h.count, bytesFor(h.count));
    return false;
  }
  HeldUtf8Dictionary loaded;
  loaded.holdBorrowed(reinterpret_cast<const Utf8Node*>(bytes + sizeof h), h.count);
  if (recordsRefused(loaded.records(), h.count, h, error)) return false;
  loaded.setWords(h.words);
  out = std::move(loaded);
  return true;
}

}  // namespace nearword::detail
