// Why a compiled dictionary is refused, as the loaders of both formats
// report it, and the one place that turns it into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nearword::detail {

// What kind of fault refused a dictionary.
enum class LoadFault {
  kNotFound,      // the path cannot be opened, or names a folder
  kUnreadable,    // a read failed
  kTooShort,      // the bytes end inside the header (or the record count)
  kBadHeader,     // a field of the header is refused
  kSizeMismatch,  // the size differs from what the header's count needs
  kChanged,       // the file changed while it was read
  kCannotMap,     // mmap failed
  kMisaligned,    // a caller's bytes do not start where records may
  kBadRecords,    // the records themselves are refused
  kBadChecksum,   // the records' checksum differs from the header's
};

// A refusal: its kind, the facts of the fault as the message gives them
// ("record 3: letter record with child offset 0"), and whether the first
// bytes looked like a word list, which the message then points out.
struct LoadError {
  LoadFault fault = LoadFault::kBadRecords;
  std::string detail;
  bool looksLikeWordList = false;
};

// Nothing when a check passes, else its refusal.
using LoadResult = std::optional<LoadError>;

// "File not found: PATH" for kNotFound, else "Invalid dictionary: PATH:
// DETAIL", with the word-list hint where it applies.
std::string loadMessage(std::string_view path, const LoadError& error);

// The refusal of the records at `index`: kBadRecords, "record INDEX: WHAT".
LoadError recordFault(size_t index, const std::string& what);

// `value` in `digits` upper-case hexadecimal digits at least, and a code
// point as "U+00E9", as the checks' messages write them.
std::string hexDigits(uint32_t value, int digits);
std::string codePointName(uint32_t c);

// Text of words and numbers, as a word list starts: printable ASCII, UTF-8
// and whitespace only, with at least one blank and one digit. A compiled
// file starts with its record count, whose high bytes are zero for any count
// a real dictionary has.
bool looksLikeWordList(std::string_view head);

constexpr const char* kChangedWhileRead =
    "the file changed while it was read (replace a dictionary by renaming a new file over it, "
    "never by writing into it)";

}  // namespace nearword::detail
