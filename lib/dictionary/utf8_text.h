// UTF-8 text for the second compiled format: strict decoding into code
// points, encoding back, and the NFC normalisation (utf8proc) that words and
// query words go through before they are stored or searched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nearword::detail {

// The largest Unicode code point, and the surrogates, which UTF-8 never
// encodes.
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
// A query byte that starts no valid UTF-8 sequence becomes the letter
// kInvalidByteLetter + byte: above every code point, so it equals no
// dictionary letter, and distinct per byte value.
constexpr char32_t kInvalidByteLetter = 0x110000;

constexpr bool isScalarValue(char32_t c) {
  return c <= kMaxCodePoint && (c < kFirstSurrogate || c > kLastSurrogate);
}

// Bytes of the UTF-8 encoding of a scalar value: 1 to 4.
constexpr int utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Appends the UTF-8 encoding of the scalar value `c`.
void appendUtf8(std::string& out, char32_t c);
// Writes it at `out`, which has room for 4 bytes; returns the bytes written.
int encodeUtf8(char32_t c, char* out);

// The length of the valid UTF-8 sequence at text[0..], 1 to 4, with its code
// point in `c`; 0 when the bytes there start no valid sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, or a
// value above U+10FFFF).
int decodeUtf8At(std::string_view text, char32_t& c);

// True when `text` is valid UTF-8 throughout.
bool isValidUtf8(std::string_view text);

// `text` in Normalization Form C. False, with `out` unspecified, when `text`
// is not valid UTF-8. Text of ASCII bytes alone is its own NFC.
bool normalizeNfc(std::string_view text, std::string& out);

// A query word as letters: each run of valid UTF-8 normalised to NFC and
// decoded into code points, each byte outside such a run the letter
// kInvalidByteLetter + byte.
void queryLetters(std::string_view word, std::vector<char32_t>& letters);

}  // namespace nearword::detail
