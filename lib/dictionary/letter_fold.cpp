// Letter folds from utf8proc's tables, cached for the letters of one or two
// UTF-8 bytes, which most scripts' words are made of.
#include "letter_fold.h"

#include <utf8proc.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "utf8_text.h"

namespace nearword::detail {

namespace {

// The one code point `options` (utf8proc's) maps `c` to, or `c` itself when
// it maps to several or to none. With `marksOnly`, a mapping whose code
// points after the first are not all combining marks leaves `c` too: a
// Hangul syllable decomposes into letters, not into a letter and marks.
char32_t single(char32_t c, int options, bool marksOnly) {
  utf8proc_int32_t out[8];
  int last = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(
      static_cast<utf8proc_int32_t>(c), out, 8, static_cast<utf8proc_option_t>(options), &last);
  if (n < 1 || n > 8) return c;
  if (!marksOnly) return n == 1 ? static_cast<char32_t>(out[0]) : c;
  for (utf8proc_ssize_t i = 1; i < n; ++i) {
    const utf8proc_category_t k = utf8proc_category(out[i]);
    if (k != UTF8PROC_CATEGORY_MN && k != UTF8PROC_CATEGORY_MC && k != UTF8PROC_CATEGORY_ME)
      return c;
  }
  return static_cast<char32_t>(out[0]);
}

// Unicode's simple case folding (CaseFolding.txt, statuses C and S), which
// utf8proc gives only in part: its full folding where that is one code
// point, the letter itself included (ſ to s, ς to σ; Cherokee's small
// letters to their capitals, which fold to themselves); where the full
// folding is several code points, the lower case (ẞ to ß, whose full
// folding is ss), but for İ, whose only foldings are the full one and
// Turkic's, so that it stays itself.
char32_t simpleCaseFold(char32_t c) {
  constexpr char32_t kCapitalIWithDot = 0x130;
  utf8proc_int32_t out[8];
  int last = 0;
  const utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), out, 8, UTF8PROC_CASEFOLD, &last);
  if (n == 1) return static_cast<char32_t>(out[0]);
  if (n < 1 || n > 8 || c == kCapitalIWithDot) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// The accent fold first, then the case fold: a letter's class is that of
// its base letter's case fold (É, é and E all go to e).
char32_t fold(char32_t c, bool caseless, bool accentless) {
  if (!isScalarValue(c)) return c;
  if (accentless) c = single(c, UTF8PROC_DECOMPOSE, true);
  if (caseless) c = simpleCaseFold(c);
  return c;
}

constexpr char32_t kCached = kFoldTableLetters;

struct Tables {
  // By fold (1 case, 2 accents, 3 both), the fold of every letter below kCached.
  std::array<std::array<char32_t, kCached>, 4> folded;
  Tables() {
    for (int f = 0; f < 4; ++f)
      for (char32_t c = 0; c < kCached; ++c) folded[f][c] = fold(c, f & 1, f & 2);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

namespace {

struct ClassTops {
  std::array<char32_t, kCached> top;
  ClassTops(bool caseless, bool accentless) {
    for (char32_t c = 0; c < kCached; ++c) top[c] = c;
    for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
      if (!isScalarValue(c)) continue;
      const char32_t f = fold(c, caseless, accentless);
      if (f < kCached && c > top[f]) top[f] = c;
    }
  }
};

template <int kMode>
const ClassTops& classTops() {
  static const ClassTops t(kMode & 1, kMode & 2);
  return t;
}

}  // namespace

const char32_t* classTopTable(bool caseless, bool accentless) {
  switch ((caseless ? 1 : 0) | (accentless ? 2 : 0)) {
    case 1: return classTops<1>().top.data();
    case 2: return classTops<2>().top.data();
    case 3: return classTops<3>().top.data();
    default: return classTops<0>().top.data();
  }
}

namespace {

struct Classes {
  std::array<uint16_t, kCached + 1> start{};
  std::array<char32_t, kCached> members{};
  std::vector<char32_t> escaped;
  explicit Classes(const char32_t* folded) {
    for (char32_t c = 0; c < kCached; ++c)
      if (folded[c] >= kCached) escaped.push_back(c);
    // Counted, then placed: a counting sort of the letters by their fold.
    for (char32_t c = 0; c < kCached; ++c)
      if (folded[c] < kCached) ++start[folded[c] + 1];
    for (size_t f = 0; f < kCached; ++f)
      start[f + 1] = static_cast<uint16_t>(start[f + 1] + start[f]);
    std::array<uint16_t, kCached> next{};
    for (size_t f = 0; f < kCached; ++f) next[f] = start[f];
    for (char32_t c = 0; c < kCached; ++c)
      if (folded[c] < kCached) members[next[folded[c]]++] = c;
  }
};

}  // namespace

FoldClasses foldClasses(bool caseless, bool accentless) {
  static const std::array<Classes, 4> all = {
      Classes(tables().folded[0].data()), Classes(tables().folded[1].data()),
      Classes(tables().folded[2].data()), Classes(tables().folded[3].data())};
  const Classes& c = all[(caseless ? 1 : 0) | (accentless ? 2 : 0)];
  return {c.start.data(), c.members.data(), c.escaped.data(), c.escaped.size()};
}

const char32_t* foldTable(bool caseless, bool accentless) {
  return tables().folded[(caseless ? 1 : 0) | (accentless ? 2 : 0)].data();
}

char32_t LetterFold::of(char32_t c) const {
  if (!any()) return c;
  const int mode = (caseless ? 1 : 0) | (accentless ? 2 : 0);
  if (c < kCached) return tables().folded[mode][c];
  // Above the table (CJK, Devanagari, ...), the letters last folded on this
  // thread, direct-mapped: a search folds the same few letters again and
  // again. A slot's letter 0 is empty, as no such letter is 0.
  struct Slot {
    char32_t letter;
    char32_t folded;
  };
  thread_local Slot recent[4][1024];
  Slot& slot = recent[mode][c & 1023];
  if (slot.letter != c) slot = {c, fold(c, caseless, accentless)};
  return slot.folded;
}

namespace {

// The full case fold of `c` into `out` (at most 8 code points); its length.
int fullFold(char32_t c, utf8proc_int32_t (&out)[8]) {
  if (c > kMaxCodePoint) return 0;
  int last = 0;
  const utf8proc_ssize_t n =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), out, 8,
                              static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD), &last);
  return n >= 1 && n <= 8 ? static_cast<int>(n) : 0;
}

// Which letters below kFoldTableLetters fold to several, looked up once.
const std::vector<bool>& severalBelowTable() {
  static const std::vector<bool> several = [] {
    std::vector<bool> s(kFoldTableLetters);
    utf8proc_int32_t out[8];
    for (char32_t c = 0x80; c < kFoldTableLetters; ++c) s[c] = fullFold(c, out) > 1;
    return s;
  }();
  return several;
}

}  // namespace

bool appendFullFold(char32_t c, std::u32string& into) {
  if (c < 0x80) return false;
  if (c < kFoldTableLetters && !severalBelowTable()[c]) return false;
  utf8proc_int32_t out[8];
  const int n = fullFold(c, out);
  if (n < 2) return false;
  for (int i = 0; i < n; ++i) into.push_back(static_cast<char32_t>(out[i]));
  return true;
}

bool expandFullFolds(std::u32string& letters) {
  // Most words have no such letter, and are looked at without a copy.
  std::u32string out;
  size_t i = 0;
  while (i < letters.size() && !appendFullFold(letters[i], out)) ++i;
  if (i == letters.size()) return false;
  out.insert(0, letters, 0, i);
  for (++i; i < letters.size(); ++i)
    if (!appendFullFold(letters[i], out)) out.push_back(letters[i]);
  letters.swap(out);
  return true;
}

std::vector<std::u32string> fullFoldSpellings(std::u32string_view letters, bool sharpS,
                                              size_t most) {
  // The places to change: a letter that folds to several, or "ss".
  struct Place {
    size_t at, length;
    std::u32string other;
  };
  std::vector<Place> places;
  for (size_t i = 0; i < letters.size(); ++i) {
    std::u32string fold;
    if (appendFullFold(letters[i], fold)) {
      places.push_back({i, 1, std::move(fold)});
    } else if (sharpS && i + 1 < letters.size() && (letters[i] == U's' || letters[i] == U'S') &&
               (letters[i + 1] == U's' || letters[i + 1] == U'S')) {
      places.push_back({i, 2, U"\u00DF"});
      ++i;
    }
  }
  std::vector<std::u32string> spellings;
  if (places.empty() || most == 0) return spellings;
  const auto spell = [&](uint64_t changed) {
    std::u32string out;
    size_t from = 0;
    for (size_t p = 0; p < places.size(); ++p) {
      if ((changed >> p & 1) == 0) continue;
      out.append(letters, from, places[p].at - from);
      out += places[p].other;
      from = places[p].at + places[p].length;
    }
    out.append(letters, from, std::u32string::npos);
    return out;
  };
  if (places.size() < 63 && (uint64_t{1} << places.size()) - 1 <= most) {
    for (uint64_t changed = 1; changed < uint64_t{1} << places.size(); ++changed)
      spellings.push_back(spell(changed));
    return spellings;
  }
  std::u32string expanded(letters);
  if (expandFullFolds(expanded)) spellings.push_back(std::move(expanded));
  return spellings;
}

}  // namespace nearword::detail
