// The loader of the UTF-8 format (utf8_format.h): the records of an opened
// file, or of a caller's bytes, checked and held read-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dictionary_file.h"
#include "held_records.h"
#include "load_error.h"
#include "utf8_format.h"

namespace nearword::detail {

// A checked dictionary of the UTF-8 format, held read-only (HeldRecords).
class HeldUtf8Dictionary : public HeldRecords<Utf8Node> {
 public:
  // The records of `file`, whose first 4 bytes, the zero word, have been
  // read already: a regular file read into memory with one read, or mapped
  // with `map`; a pipe, FIFO or device read in blocks to its end. The size
  // is held against the header's count before anything is allocated or
  // mapped. On failure `out` is as it was.
  static bool load(const DictionaryFile& file, bool map, HeldUtf8Dictionary& out, LoadError& error);
  // The records of the `size` bytes at `bytes` (a whole file, 4-byte
  // aligned), checked as a file's are and held without a copy.
  static bool borrow(const char* bytes, size_t size, HeldUtf8Dictionary& out, LoadError& error);

  // How far past its own a record's reads can reach: its 32-bit child offset.
  static constexpr uintptr_t kReachBytes = (uintptr_t{0xFFFFFFFF} + 1) * sizeof(Utf8Node);
};

// True when `head` (the first bytes of a file, at least 8 of them) starts
// with the UTF-8 format's zero word and magic.
bool looksLikeUtf8Dictionary(const char* head, size_t size);

}  // namespace nearword::detail
