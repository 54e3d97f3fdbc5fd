// UTF-8 decoding and encoding, and NFC through utf8proc.
#include "utf8_text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace nearword::detail {

// Converts between code points and UTF-8 bytes, and turns query words into letters that can be
// compared. decodeUtf8At is the strict core: isValidUtf8 repeats it over a text, normalizeNfc
// relies on that check before handing bytes to utf8proc, and queryLetters uses it both to find
// valid runs and to decode their normalised form. Encoding goes the other way and expects a scalar
// value, which it does not check. The functions share no state beyond the buffers their callers
// pass in.
int encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    // U+20AC, for example, splits into 2, 0x02 and 0x2C and is written as E2 82 AC.
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(encodeUtf8(c, bytes)));
}

int decodeUtf8At(std::string_view text, char32_t& c) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  int length;
  char32_t value;
  char32_t least;  // the smallest value of this length: below it is overlong
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, least = 0x10000;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5-FF
  }
  // Checked before the loop, which indexes up to text[length - 1].
  if (text.size() < static_cast<size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) return 0;
    value = value << 6 | (b & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800, ED A0 80 gives the
  // surrogate D800, and F4 90 80 80 gives 0x110000. `c` is written only after this test, so a
  // failed decode leaves it unchanged.
  if (value < least || !isScalarValue(value)) return 0;
  c = value;
  return length;
}

bool isValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const int n = decodeUtf8At(text.substr(i), c);
    if (n == 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool isAscii(std::string_view text) {
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

}  // namespace

bool normalizeNfc(std::string_view text, std::string& out) {
  if (isAscii(text)) {
    out.assign(text);
    return true;
  }
  // utf8proc checks the UTF-8 itself, but it takes surrogates encoded in
  // three bytes for letters; the strict check comes first.
  if (!isValidUtf8(text)) return false;
  utf8proc_uint8_t* composed = nullptr;
  // The length is passed explicitly, so a zero byte inside the text does not end it.
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) return false;
  // utf8proc_map allocates the result with malloc; the owner frees it even if assign throws.
  std::unique_ptr<utf8proc_uint8_t, void (*)(void*)> owner(composed, std::free);
  out.assign(reinterpret_cast<const char*>(composed), static_cast<size_t>(n));
  return true;
}

void queryLetters(std::string_view word, std::vector<char32_t>& letters) {
  letters.clear();
  std::string normal;
  size_t i = 0;
  while (i < word.size()) {
    // The longest valid run from i, normalised as a whole (composition can
    // join letters across it), then decoded.
    size_t end = i;
    char32_t c;
    while (end < word.size()) {
      const int n = decodeUtf8At(word.substr(end), c);
      if (n == 0) break;
      end += static_cast<size_t>(n);
    }
    if (end > i) {
      normalizeNfc(word.substr(i, end - i), normal);
      for (size_t k = 0; k < normal.size();) {
        k += static_cast<size_t>(decodeUtf8At(std::string_view(normal).substr(k), c));
        letters.push_back(c);
      }
      i = end;
    }
    // The run stopped short of the end, so word[i] starts no valid sequence. Only this one byte is
    // consumed, and decoding is tried again at the next: E2 82 41 becomes 0x1100E2, 0x110082 and
    // the letter A.
    if (i < word.size()) {
      letters.push_back(kInvalidByteLetter + static_cast<unsigned char>(word[i]));
      ++i;
    }
  }
}

}  // namespace nearword::detail
