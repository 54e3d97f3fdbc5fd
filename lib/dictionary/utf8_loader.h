// The loader of the UTF-8 format (utf8_format.h): the records of an opened
// file, or of a caller's bytes, checked and held read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compact_format.h"
#include "dictionary.h"
#include "dictionary_file.h"
#include "held_records.h"
#include "load_error.h"
#include "utf8_format.h"

namespace nearword::detail {

class HeldCompactDictionary;

// A checked dictionary of the UTF-8 format's version 1, held read-only
// (HeldRecords).
class HeldUtf8Dictionary : public HeldRecords<Utf8Node> {
 public:
  // The records of `file`, whose first 4 bytes, the zero word, have been
  // read already: a regular file read into memory with one read, or mapped
  // with `map`; a pipe, FIFO or device read in blocks to its end. The size
  // is held against the header's count before anything is allocated or
  // mapped. A file of version 2 goes into `compact`, and `isCompact` is set.
  // On failure `out` and `compact` are as they were.
  static bool load(const DictionaryFile& file, bool map, HeldUtf8Dictionary& out,
                   HeldCompactDictionary& compact, bool& isCompact, LoadError& error);
  // The records of the `size` bytes at `bytes` (a whole file, 4-byte
  // aligned), checked as a file's are and held without a copy; version 2
  // as load takes it.
  static bool borrow(const char* bytes, size_t size, HeldUtf8Dictionary& out,
                     HeldCompactDictionary& compact, bool& isCompact, LoadError& error);

  // How far past its own a record's reads can reach: its 32-bit child offset.
  static constexpr uintptr_t kReachBytes = (uintptr_t{0xFFFFFFFF} + 1) * sizeof(Utf8Node);
};

// A checked dictionary of the UTF-8 format's version 2 (compact_format.h),
// held read-only, with its alphabet.
class HeldCompactDictionary : public HeldRecords<Node> {
 public:
  // The rest of `file` behind the header's first 24 bytes, `first`, read and
  // checked by HeldUtf8Dictionary::load; as it loads version 1.
  static bool load(const DictionaryFile& file, const Utf8Header& first, bool map,
                   HeldCompactDictionary& out, LoadError& error);
  static bool borrow(const char* bytes, size_t size, HeldCompactDictionary& out, LoadError& error);

  const CompactAlphabet& alphabet() const { return *alphabet_; }

  // As the first format's: a child offset, beyond the two escape words
  // that may follow an end-of-word record.
  static constexpr uintptr_t kReachBytes = (uintptr_t{kValueMask} + 2) * sizeof(Node);

 private:
  // The records held checked against the header `h`, the alphabet taken.
  bool check(const CompactHeader& h, LoadError& error);

  std::shared_ptr<const CompactAlphabet> alphabet_;
};

// The sibling group that the one forward pass of a check of either version
// is in. Child offsets are positive, so every group start has been
// announced by its parent before the pass reaches it: bytesPlusOne[i] is,
// at a group's start, the UTF-8 length of the path above it, plus one.
struct GroupPass {
  bool open = false;
  size_t start = 0;       // where the open group started
  uint32_t depth = 0;     // UTF-8 bytes of the path above it
  uint32_t previous = 0;  // the group's letter before this record

  // Record i, entered: nothing, or the refusal of a record in no announced
  // group or of a group that starts inside another.
  LoadResult enter(size_t i, const std::vector<uint16_t>& bytesPlusOne) {
    if (bytesPlusOne[i] == 0) {
      if (!open) return recordFault(i, "record lies in no sibling group");
      return std::nullopt;
    }
    if (open)
      return recordFault(i, "a child group starts inside the group that starts at record " +
                                std::to_string(start));
    open = true;
    start = i;
    depth = bytesPlusOne[i] - 1u;
    previous = 0;
    return std::nullopt;
  }
};

// True when `head` (the first bytes of a file, at least 8 of them) starts
// with the UTF-8 format's zero word and magic.
bool looksLikeUtf8Dictionary(const char* head, size_t size);

}  // namespace nearword::detail
