// The one way into a compiled dictionary of either format: a path opened
// once, or a caller's bytes, told apart by their first bytes and handed to
// that format's loader.
#pragma once

#include <cstddef>

#include "load_error.h"
#include "loader.h"
#include "utf8_loader.h"

namespace nearword::detail {

// A checked dictionary of either format.
struct AnyDictionary {
  bool utf8 = false;
  bool compact = false;            // the UTF-8 format's version 2
  HeldDictionary bytes;            // the first format, when !utf8
  HeldUtf8Dictionary letters;      // the second, when utf8 and not compact
  HeldCompactDictionary compacts;  // the second's version 2, when compact

  // f(held) with the held records of the dictionary's format, a
  // HeldDictionary, HeldUtf8Dictionary or HeldCompactDictionary (all
  // HeldRecords), so that a caller writes what it does once for all.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return compact ? f(compacts) : utf8 ? f(letters) : f(bytes);
  }
};

// Opens `path` once and reads its first word: a regular file that starts
// with the UTF-8 format's zero word and magic, or a stream whose first word
// is 0, goes to the UTF-8 loader; anything else to the first format's, which
// takes the word as its record count. A regular file is read into memory,
// or mapped with `map`; a pipe is read to its end. On failure `out` is as
// it was and `error` says why (loadMessage makes the message, the path only
// goes into it).
bool openDictionary(const char* path, bool map, AnyDictionary& out, LoadError& error);

// The first format alone, as a reader that knows no other takes any file:
// a UTF-8 dictionary is refused for its record count, 0.
bool openFirstFormat(const char* path, bool map, HeldDictionary& out, LoadError& error);

// The same as openDictionary for the `size` bytes at `bytes`, a whole file held by the caller
// (4-byte aligned), checked as a regular file is and held without a copy.
bool borrowDictionary(const char* bytes, size_t size, AnyDictionary& out, LoadError& error);

}  // namespace nearword::detail
