// The built-in error model: a QWERTY keyboard's neighbouring keys, vowels,
// doubled letters and transpositions cost less than other edits.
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

namespace {

// QWERTY rows; a key touches its neighbours in the row and the two keys of
// each next row that it sits between.
constexpr std::array<std::string_view, 3> kRows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};

bool adjacentKeys(char x, char y) {
  int rx = -1, cx = 0, ry = -1, cy = 0;
  for (int r = 0; r < 3; ++r) {
    if (const size_t p = kRows[r].find(x); p != std::string_view::npos)
      rx = r, cx = static_cast<int>(p);
    if (const size_t p = kRows[r].find(y); p != std::string_view::npos)
      ry = r, cy = static_cast<int>(p);
  }
  if (rx < 0 || ry < 0) return false;
  if (rx == ry) return std::abs(cx - cy) == 1;
  if (std::abs(rx - ry) != 1) return false;
  // The lower row sits half a key to the right of the one above it.
  const int upper = rx < ry ? cx : cy;
  const int lower = rx < ry ? cy : cx;
  return lower == upper || lower == upper - 1;
}

bool vowel(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

}  // namespace

ErrorCosts builtinCosts() {
  ErrorCosts c;
  c.defaults[kind(EditKind::Substitute)] = 7.0f;
  c.defaults[kind(EditKind::Delete)] = 6.5f;
  c.defaults[kind(EditKind::Insert)] = 6.5f;
  c.defaults[kind(EditKind::Transpose)] = 4.0f;
  c.firstLetter = 1.5f;
  c.noError = 0.0f;
  std::vector<char32_t> alphabet;
  for (char32_t l = 'a'; l <= 'z'; ++l) alphabet.push_back(l);
  c.reset(alphabet);
  // Before the first letter a typist rarely adds or drops one.
  constexpr float kStartExtra = 1.5f;
  for (char x = 'a'; x <= 'z'; ++x) {
    const uint8_t ix = c.index(static_cast<char32_t>(x));
    c.set(EditKind::Insert, ErrorCosts::kStart, ix, 6.5f + kStartExtra);
    c.set(EditKind::Delete, ErrorCosts::kStart, ix, 6.5f + kStartExtra);
    for (char y = 'a'; y <= 'z'; ++y) {
      const uint8_t iy = c.index(static_cast<char32_t>(y));
      if (x == y) {
        // A doubled letter typed once, or a single one typed twice.
        c.set(EditKind::Delete, ix, iy, 4.5f);
        c.set(EditKind::Insert, ix, iy, 4.5f);
        continue;
      }
      // Substitute x (intended) by y (typed): a neighbouring key, or one
      // vowel for another.
      float s = 7.0f;
      if (vowel(x) && vowel(y)) s = 5.0f;
      if (adjacentKeys(x, y)) s = std::min(s, 5.0f);
      c.set(EditKind::Substitute, ix, iy, s);
      // A key next to the letter before, struck with it.
      if (adjacentKeys(x, y)) c.set(EditKind::Insert, ix, iy, 5.5f);
    }
  }
  c.finish();
  return c;
}

}  // namespace nearword::detail
