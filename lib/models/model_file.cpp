// The error model file: its layout, writing it, and reading it back with
// every field checked.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "crc.h"
#include "dictionary.h"
#include "error_model.h"
#include "letter_fold.h"
#include "model_units.h"
#include "utf8_text.h"

namespace nearword::detail {

// The model file. Little-endian throughout.
//   0  8  magic "NWERRMOD"
//   8  4  version, 1
//  12  4  CRC-32 of the whole file, these four bytes taken as zero
//  16  4  letters in the alphabet, L (0 to 254)
//  20  4  entries, E
//  24 12  six costs: the defaults of substitute, delete, insert and
//         transpose, the first-letter cost and the cost of no error
//  36 4L  the letters, code points in ascending order
//  .. 10E entries: kind, six letter bytes, a zero byte, cost (16 bits),
//         ascending by kind and letter bytes. Kinds 1 to 4 are cells of
//         the tables, (a, b) in the first two letter bytes as ErrorCosts
//         says, the other four zero; a cell without an entry costs its
//         kind's default. Kind 5 is a replacement: three letter bytes of
//         intended letters, three of typed ones, each side ended early by
//         zeros
namespace {

constexpr char kMagic[8] = {'N', 'W', 'E', 'R', 'R', 'M', 'O', 'D'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 36;
constexpr size_t kEntryBytes = 10;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
uint16_t get16(std::string_view in, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                               static_cast<unsigned char>(in[at + 1]) << 8);
}
uint32_t get32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | static_cast<unsigned char>(in[at + static_cast<size_t>(k)]);
  return v;
}

std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

}  // namespace

std::string modelFileBytes(const ErrorCosts& costs) {
  std::string entries;
  uint32_t count = 0;
  const size_t w = costs.width();
  const uint8_t other = costs.other();
  for (int k = 0; k < kEditKinds; ++k) {
    const uint16_t fallback = costUnits(costs.defaults[k]);
    for (uint8_t a = 0; a < other; ++a)
      for (uint8_t b = 1; b < other; ++b) {
        const uint16_t units = costUnits(costs.table[k][a * w + b]);
        const bool unused = (k == kind(EditKind::Substitute) || k == kind(EditKind::Transpose)) &&
                            (a == ErrorCosts::kStart || a == b);
        if (units == fallback || unused) continue;
        for (const int v : {k + 1, int{a}, int{b}, 0, 0, 0, 0, 0})
          entries.push_back(static_cast<char>(v));
        put16(entries, units);
        ++count;
      }
  }
  for (const Replacement& r : costs.replacements) {
    entries.push_back(static_cast<char>(EditKind::Replace));
    for (const uint8_t l : r.from) entries.push_back(static_cast<char>(l));
    for (const uint8_t l : r.to) entries.push_back(static_cast<char>(l));
    entries.push_back(0);
    put16(entries, costUnits(r.cost));
    ++count;
  }
  std::string out(kMagic, sizeof kMagic);
  put32(out, kVersion);
  put32(out, 0);  // the checksum, filled in below
  put32(out, static_cast<uint32_t>(costs.letters.size()));
  put32(out, count);
  for (float d : costs.defaults) put16(out, costUnits(d));
  put16(out, costUnits(costs.firstLetter));
  put16(out, costUnits(costs.noError));
  for (char32_t l : costs.letters) put32(out, static_cast<uint32_t>(l));
  out += entries;
  const uint32_t sum = crc32(out);
  for (int s = 0; s < 4; ++s)
    out[12 + static_cast<size_t>(s)] = static_cast<char>((sum >> (8 * s)) & 0xFF);
  return out;
}

namespace {

// The header's counts, once they are checked against the file's size.
struct ModelHeader {
  uint32_t letterCount = 0;
  uint32_t entryCount = 0;
};

// The magic, the version, the counts against their limits and the size,
// and the checksum.
bool readHeader(std::string_view bytes, ModelHeader& h, std::string& error) {
  if (bytes.size() < kHeaderBytes) {
    error = "file is " + std::to_string(bytes.size()) + " bytes, shorter than the " +
            std::to_string(kHeaderBytes) + "-byte header";
    return false;
  }
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    error = "not an error model (no NWERRMOD magic)";
    return false;
  }
  if (const uint32_t v = get32(bytes, 8); v != kVersion) {
    error = "version " + std::to_string(v) + " is not 1";
    return false;
  }
  h.letterCount = get32(bytes, 16);
  h.entryCount = get32(bytes, 20);
  if (h.entryCount > kMaxModelEntries) {
    error = "entry count " + std::to_string(h.entryCount) + " is above " +
            std::to_string(kMaxModelEntries);
    return false;
  }
  if (h.letterCount > static_cast<uint32_t>(kMaxModelLetters)) {
    error = "letter count " + std::to_string(h.letterCount) + " is above 254";
    return false;
  }
  const uint64_t expected =
      kHeaderBytes + 4ull * h.letterCount + uint64_t{kEntryBytes} * h.entryCount;
  if (bytes.size() != expected) {
    error = "file is " + std::to_string(bytes.size()) + " bytes, its header says " +
            std::to_string(expected);
    return false;
  }
  std::string copy(bytes);
  std::memset(copy.data() + 12, 0, 4);
  if (const uint32_t sum = crc32(copy), stored = get32(bytes, 12); sum != stored) {
    error = "checksum " + hex(stored, 8) + " does not match the bytes' " + hex(sum, 8);
    return false;
  }
  return true;
}

// The alphabet: code points above 0, ascending.
bool readLetters(std::string_view bytes, uint32_t count, std::vector<char32_t>& letters,
                 std::string& error) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t l = get32(bytes, kHeaderBytes + 4 * size_t{i});
    if (l == 0 || l > 0x10FFFF || (l >= 0xD800 && l <= 0xDFFF)) {
      error = "letter " + std::to_string(i) + " is " + hex(l, 4) + ", not a code point above 0";
      return false;
    }
    if (!letters.empty() && l <= letters.back()) {
      error = "letter " + std::to_string(i) + " (U+" + hex(l, 4) + ") is not above the one before";
      return false;
    }
    letters.push_back(static_cast<char32_t>(l));
  }
  return true;
}

// Why the replacement entry r is none (each side letters, then zeros to its
// end; not one letter by one, nor letters by themselves), or nothing.
Refusal replacementRefusal(const Replacement& r) {
  for (const uint8_t* side : {r.from, r.to}) {
    if (side[0] == 0) return "a replacement with no letter on one side";
    if (side[1] == 0 && side[2] != 0) return "a replacement with a gap in one side";
  }
  if (r.fromLength() == 1 && r.toLength() == 1) return "a replacement of one letter by one";
  if (std::equal(r.from, r.from + 3, r.to)) return "a replacement of letters by themselves";
  return std::nullopt;
}

// Why the entry of one letter's edit, kind `kind` with context a and letter
// b in f[1] and f[2], is none, or nothing.
Refusal cellRefusal(EditKind kind, const unsigned char f[8]) {
  const unsigned a = f[1], b = f[2];
  const bool pair = kind == EditKind::Substitute || kind == EditKind::Transpose;
  if ((f[3] | f[4] | f[5] | f[6]) != 0)
    return "letter bytes 3 to 6 of an edit of one letter are not zero";
  if (b == 0) return "letter index 0 (the start) as the edit's letter";
  if (a == 0 && pair) return "only a deletion or insertion has the start as its context";
  if (a == b && pair)
    return std::string("a letter ") +
           (kind == EditKind::Substitute ? "substituted" : "transposed") + " with itself";
  return std::nullopt;
}

// Entry e at `at`: its kind, its letter indices, its reserved byte and its
// order after the one before (whose key is `previous`), then what it holds,
// into `c`.
bool readEntry(std::string_view bytes, size_t at, uint32_t e, uint32_t letterCount,
               uint64_t& previous, ErrorCosts& c, std::string& error) {
  unsigned char f[8];
  for (size_t k = 0; k < 8; ++k) f[k] = static_cast<unsigned char>(bytes[at + k]);
  const unsigned k = f[0];
  const float cost = get16(bytes, at + 8) / static_cast<float>(kCostUnit);
  auto refuse = [&](const std::string& why) {
    error = "entry " + std::to_string(e) + ": " + why;
    return false;
  };
  if (k < 1 || k > 5) return refuse("kind " + std::to_string(k) + " is not 1 to 5");
  for (size_t l = 1; l <= 6; ++l)
    if (f[l] > letterCount)
      return refuse("letter index " + std::to_string(f[l]) + " is above the letter count " +
                    std::to_string(letterCount));
  if (f[7] != 0) return refuse("byte 7 is not zero");
  uint64_t key = 0;
  for (size_t l = 0; l < 7; ++l) key = key << 8 | f[l];
  if (e > 0 && key <= previous)
    return refuse("not after the entry before in (kind, letters) order");
  previous = key;
  const auto editKind = static_cast<EditKind>(k);
  if (editKind == EditKind::Replace) {
    const Replacement r{{f[1], f[2], f[3]}, {f[4], f[5], f[6]}, cost};
    if (const Refusal why = replacementRefusal(r)) return refuse(*why);
    c.replacements.push_back(r);
    return true;
  }
  if (const Refusal why = cellRefusal(editKind, f)) return refuse(*why);
  c.set(editKind, f[1], f[2], cost);
  return true;
}

}  // namespace

bool readModelFile(std::string_view bytes, ErrorCosts& costs, std::string& error) {
  ModelHeader h;
  if (!readHeader(bytes, h, error)) return false;
  ErrorCosts c;
  for (int k = 0; k < kEditKinds; ++k)
    c.defaults[k] = get16(bytes, 24 + 2 * static_cast<size_t>(k)) / static_cast<float>(kCostUnit);
  c.firstLetter = get16(bytes, 32) / static_cast<float>(kCostUnit);
  c.noError = get16(bytes, 34) / static_cast<float>(kCostUnit);
  std::vector<char32_t> letters;
  if (!readLetters(bytes, h.letterCount, letters, error)) return false;
  c.reset(std::move(letters));
  const size_t start = kHeaderBytes + 4 * size_t{h.letterCount};
  uint64_t previous = 0;
  for (uint32_t e = 0; e < h.entryCount; ++e)
    if (!readEntry(bytes, start + kEntryBytes * e, e, h.letterCount, previous, c, error))
      return false;
  c.finish();
  costs = std::move(c);
  return true;
}

}  // namespace nearword::detail
