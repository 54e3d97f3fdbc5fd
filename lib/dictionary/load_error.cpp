// The messages of a refused dictionary.
#include "load_error.h"

#include <cstdio>

namespace nearword::detail {

std::string loadMessage(std::string_view path, const LoadError& error) {
  // A missing file returns here, so error.detail and the word-list hint are ignored for this kind.
  if (error.fault == LoadFault::kNotFound) return "File not found: " + std::string(path);
  std::string message = "Invalid dictionary: " + std::string(path) + ": " + error.detail;
  if (error.looksLikeWordList)
    message += " (it looks like a word list: compile it with nearword-compile first)";
  return message;
}

LoadError recordFault(size_t index, const std::string& what) {
  return {LoadFault::kBadRecords, "record " + std::to_string(index) + ": " + what};
}

std::string hexDigits(uint32_t value, int digits) {
  char text[16];
  // The width is a minimum: with 4 digits, 0xE9 gives 00E9 and 0x1F600 gives 1F600.
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string codePointName(uint32_t c) { return "U+" + hexDigits(c, 4); }

bool looksLikeWordList(std::string_view head) {
  bool blank = false, digit = false;
  for (const char ch : head) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the
    // control-character test below.
    const auto c = static_cast<unsigned char>(ch);
    // Tab, newline and carriage return lie below 0x20, so they must be accepted before that test.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      blank = true;
    else if (c < 0x20 || c == 0x7F)
      return false;
    if (c >= '0' && c <= '9') digit = true;
  }
  return blank && digit;
}

}  // namespace nearword::detail
