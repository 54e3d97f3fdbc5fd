// The loader of the first compiled format (dictionary.h): the records of an
// opened file, or of a caller's bytes, checked and held read-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dictionary.h"
#include "dictionary_file.h"
#include "held_records.h"
#include "load_error.h"

namespace nearword::detail {

// A checked dictionary of the first format, held read-only (HeldRecords).
class HeldDictionary : public HeldRecords<Node> {
 public:
  // The records of `file`, whose first 4 bytes, the record count `count`,
  // have been read already: a regular file read into memory with one read,
  // or mapped with `map`; a pipe, FIFO or device read in blocks to its end.
  // The size is held against the count before the records are allocated or
  // mapped, so a forged count cannot make the loader take memory that the
  // file does not back. On failure `out` is as it was.
  static bool load(const DictionaryFile& file, int32_t count, bool map, HeldDictionary& out,
                   LoadError& error);
  // The records of the `size` bytes at `bytes` (a whole file, 4-byte
  // aligned), checked as a file's are and held without a copy.
  static bool borrow(const char* bytes, size_t size, HeldDictionary& out, LoadError& error);

  // How far past its own a record's reads can reach: its child offset, and
  // a frequency escape's word one record further.
  static constexpr uintptr_t kReachBytes = (uintptr_t{kValueMask} + 2) * sizeof(Node);
};

}  // namespace nearword::detail
