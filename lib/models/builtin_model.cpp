// The built-in error models, one per keyboard layout (QWERTY, QWERTZ,
// AZERTY, ЙЦУКЕН): neighbouring keys, vowels, doubled letters and
// transpositions cost less than other edits.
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

// A layout's letter rows, top down, and its vowels. A key touches its
// neighbours in the row and the two keys of each next row that it sits
// between, each row half a key to the right of the one above it.
struct Layout {
  std::array<std::u32string_view, 3> rows;
  std::u32string_view vowels;
};

constexpr Layout kLayouts[] = {
    {{U"qwertyuiop", U"asdfghjkl", U"zxcvbnm"}, U"aeiou"},
    {{U"qwertzuiop\u00FC", U"asdfghjkl\u00F6\u00E4", U"yxcvbnm"}, U"aeiou\u00E4\u00F6\u00FC"},
    {{U"azertyuiop", U"qsdfghjklm", U"wxcvbn"}, U"aeiouy\u00E9\u00E8\u00EA\u00E0\u00F9"},
    {{U"\u0439\u0446\u0443\u043A\u0435\u043D\u0433\u0448\u0449\u0437\u0445\u044A",
      U"\u0444\u044B\u0432\u0430\u043F\u0440\u043E\u043B\u0434\u0436\u044D",
      U"\u044F\u0447\u0441\u043C\u0438\u0442\u044C\u0431\u044E"},
     U"\u0430\u0435\u0451\u0438\u043E\u0443\u044B\u044D\u044E\u044F"},
};

bool adjacentKeys(const Layout& layout, char32_t x, char32_t y) {
  int rx = -1, cx = 0, ry = -1, cy = 0;
  for (int r = 0; r < 3; ++r) {
    if (const size_t p = layout.rows[r].find(x); p != std::u32string_view::npos)
      rx = r, cx = static_cast<int>(p);
    if (const size_t p = layout.rows[r].find(y); p != std::u32string_view::npos)
      ry = r, cy = static_cast<int>(p);
  }
  if (rx < 0 || ry < 0) return false;
  if (rx == ry) return std::abs(cx - cy) == 1;
  if (std::abs(rx - ry) != 1) return false;
  const int upper = rx < ry ? cx : cy;
  const int lower = rx < ry ? cy : cx;
  return lower == upper || lower == upper - 1;
}

}  // namespace

ErrorCosts builtinCosts(int keyboard) {
  const Layout& layout = kLayouts[keyboard];
  const auto vowel = [&](char32_t c) { return layout.vowels.find(c) != std::u32string_view::npos; };
  ErrorCosts c;
  c.defaults[kind(EditKind::Substitute)] = 7.0f;
  c.defaults[kind(EditKind::Delete)] = 6.5f;
  c.defaults[kind(EditKind::Insert)] = 6.5f;
  c.defaults[kind(EditKind::Transpose)] = 4.0f;
  c.firstLetter = 1.5f;
  c.noError = 0.0f;
  std::vector<char32_t> alphabet;
  for (const std::u32string_view row : layout.rows)
    alphabet.insert(alphabet.end(), row.begin(), row.end());
  alphabet.insert(alphabet.end(), layout.vowels.begin(), layout.vowels.end());
  std::sort(alphabet.begin(), alphabet.end());
  alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
  c.reset(alphabet);
  // Before the first letter a typist rarely adds or drops one.
  constexpr float kStartExtra = 1.5f;
  for (const char32_t x : alphabet) {
    const uint8_t ix = c.index(x);
    c.set(EditKind::Insert, ErrorCosts::kStart, ix, 6.5f + kStartExtra);
    c.set(EditKind::Delete, ErrorCosts::kStart, ix, 6.5f + kStartExtra);
    for (const char32_t y : alphabet) {
      const uint8_t iy = c.index(y);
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
      const bool adjacent = adjacentKeys(layout, x, y);
      if (adjacent) s = std::min(s, 5.0f);
      c.set(EditKind::Substitute, ix, iy, s);
      // A key next to the letter before, struck with it.
      if (adjacent) c.set(EditKind::Insert, ix, iy, 5.5f);
    }
  }
  c.finish();
  return c;
}

}  // namespace nearword::detail
