// The compiled formats as the engines read them: the first format, and the
// UTF-8 format's two versions (8-byte records of code points; the first
// format's records over an alphabet of the dictionary's own). An engine is
// written once, over letters, and compiled for each; what differs between
// the formats is gathered here, behind the same names:
//
//   Record, Word      a record in place, and a copy of it read in one load
//   Letter            a query letter and a path letter: a byte of the first
//                     format's query (its letters have seven bits, so a byte
//                     of 128 or more equals none), a code point of the
//                     second's (utf8_text.h: queryLetters), an alphabet
//                     index of its compact version's
//   read, letter, last, child, frequency
//                     a record's fields
//   append            letters as the answer's UTF-8 (or bytes)
//   QueryMasks        the masks of the query's letters for the bit-parallel
//                     rows, set for one search; their view answers view[c],
//                     the query positions that hold c, shifted up one (bit
//                     j + 1 for q[j] == c), and 0 for a letter the query lacks
//   Lanes, findLetter, PlainLetters, scanPlainGroups
//                     the group scans of the bit-parallel rows
//   kGroupsAscend     whether a group's letters ascend (the second format's
//                     do, in both versions; the first format's stand in the
//                     order of the list)
//   kFolded           whether letters are compared folded (Folded below)
//   fold              the letter that a folded search (letter_fold.h)
//                     compares in place of a letter
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compact_format.h"
#include "dictionary.h"
#include "group_scan.h"
#include "letter_fold.h"
#include "utf8_format.h"
#include "utf8_text.h"

namespace nearword::detail {

// The bit-parallel rows hold a row's cells 0..m in one 64-bit mask, so they
// serve queries of at most 63 letters, and keep one mask per budget level.
constexpr int kMaxBitQuery = 63;
constexpr int kMaxBitBudget = 15;
static_assert(kMaxBitQuery <= kMaxScanQuery);

// --- The first format: 4-byte records, 7-bit letters -------------------------

// The 128 masks of the first format's query being searched, all zero between
// queries: a query sets and then clears only its own letters' masks. With
// kCaseless (a query folded to small letters), each small letter's capital
// gets its mask too.
template <bool kCaseless>
class ByteMasks {
 public:
  ByteMasks(const unsigned char* query, int m) : query_(query), m_(m) {
    for (int j = 0; j < m_; ++j) {
      if (query_[j] >= 128) continue;
      const uint64_t bit = uint64_t{1} << (j + 1);
      table()[query_[j]] |= bit;
      if (kCaseless && capital(query_[j]) != 0) table()[capital(query_[j])] |= bit;
    }
  }
  ~ByteMasks() {
    for (int j = 0; j < m_; ++j) {
      if (query_[j] >= 128) continue;
      table()[query_[j]] = 0;
      if (kCaseless) table()[capital(query_[j])] = 0;  // (0 is no letter's mask)
    }
  }
  ByteMasks(const ByteMasks&) = delete;
  ByteMasks& operator=(const ByteMasks&) = delete;
  const uint64_t* view() const { return table(); }

  // The capital of a small letter, else 0.
  static unsigned char capital(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : 0;
  }

 private:
  static uint64_t* table() {
    thread_local uint64_t masks[128];
    return masks;
  }
  const unsigned char* query_;
  int m_;
};

struct ByteRecords {
  using Record = Node;
  using Word = uint32_t;
  using Letter = unsigned char;
  static constexpr bool kGroupsAscend = false;
  static constexpr bool kQueueLookups = true;
  static constexpr bool kFolded = false;

  static Word read(const Node* r) { return recordWord(r); }
  static unsigned letter(Word w) { return letterOf(w); }
  static bool last(Word w) { return isLast(w); }
  static const Node* child(const Node* r, Word w) { return r + valueOf(w); }
  static unsigned letter(const Node* r) { return letterOf(r); }
  static bool last(const Node* r) { return isLast(r); }
  static const Node* child(const Node* r) { return childGroup(r); }
  static int64_t frequency(const Node* r) { return frequencyAt(r); }
  // Whether the dictionary holds any word.
  static bool anyWord(const Node* root) { return valueOf(root) != 0; }
  // The slots a record takes in the array: two for an end-of-word record
  // whose frequency is the escape (the next slot holds the frequency).
  static size_t span(const Node* r) {
    return letterOf(r) == 0 && valueOf(r) == kFrequencyEscape ? 2 : 1;
  }

  static void append(std::string& out, const unsigned char* letters, size_t count) {
    out.append(reinterpret_cast<const char*>(letters), count);
  }
  // The letter a folded search compares in place of `c`.
  static unsigned char fold(const LetterFold& f, unsigned char c) { return f.ofByte(c); }
  // A record's letter as a code point, and folded as a code point: what the
  // code beside the engines compares with the letters of a text.
  static char32_t codePoint(unsigned c) { return c; }
  static char32_t foldedCodePoint(const LetterFold& f, unsigned c) {
    return f.ofByte(static_cast<unsigned char>(c));
  }
  // Letters as a search under `f` compares them, appended to `into`: those
  // of a query, given also as queryLetters made them (utf8_text.h), and
  // those of a found word. Here both are the word's bytes.
  static void queryWordLetters(std::string_view word, const std::vector<char32_t>& /*letters*/,
                               const LetterFold& f, std::u32string& into) {
    foundWordLetters(word, f, into);
  }
  static void foundWordLetters(std::string_view word, const LetterFold& f, std::u32string& into) {
    for (const char ch : word) into.push_back(f.ofByte(static_cast<unsigned char>(ch)));
  }
  // A found word's letter count.
  static size_t letterCount(std::string_view word) { return word.size(); }

  using MaskView = const uint64_t*;
  using QueryMasks = ByteMasks<false>;

  using Lanes = ScanLanes;
  using PlainLetters = detail::PlainLetters;
  static const Node* findLetter(const Node* r, unsigned c, const Lanes& lanes, int j,
                                const Node* safe) {
    return detail::findLetter(r, c, lanes, j, safe);
  }
  template <class Take>
  [[gnu::always_inline]] static void scanPlainGroups(const Node* const* starts, int plains,
                                                     const Node* safe, const PlainLetters& wanted,
                                                     Take take) {
    detail::scanPlainGroups(starts, plains, safe, wanted, take);
  }
};

// --- The second format: 8-byte records, code points --------------------------

struct Utf8Records {
  using Record = Utf8Node;
  using Word = Utf8Node;
  using Letter = char32_t;
  static constexpr bool kGroupsAscend = true;
  static constexpr bool kQueueLookups = false;
  static constexpr bool kFolded = false;

  static Word read(const Utf8Node* r) { return *r; }
  static char32_t letter(const Utf8Node& w) { return letterOf(w); }
  static bool last(const Utf8Node& w) { return isLast(w); }
  static const Utf8Node* child(const Utf8Node* r, const Utf8Node& w) { return r + w.value; }
  static char32_t letter(const Utf8Node* r) { return letterOf(*r); }
  static bool last(const Utf8Node* r) { return isLast(*r); }
  static const Utf8Node* child(const Utf8Node* r) { return childGroup(r); }
  static int64_t frequency(const Utf8Node* r) { return frequencyOf(*r); }
  static bool anyWord(const Utf8Node* root) { return root->value != 0; }
  static size_t span(const Utf8Node* /*r*/) { return 1; }

  // (A letter of an invalid query byte is never appended: it matches no
  // record, so it is never part of a word found.)
  static void append(std::string& out, const char32_t* letters, size_t count) {
    char bytes[4];
    for (size_t i = 0; i < count; ++i)
      out.append(bytes, static_cast<size_t>(encodeUtf8(letters[i], bytes)));
  }
  static char32_t fold(const LetterFold& f, char32_t c) { return f.of(c); }
  static char32_t codePoint(char32_t c) { return c; }
  static char32_t foldedCodePoint(const LetterFold& f, char32_t c) { return f.of(c); }
  // A query's letters are those of queryLetters, in NFC; a found word's are
  // decoded from its bytes, which the dictionary holds in NFC.
  static void queryWordLetters(std::string_view /*word*/, const std::vector<char32_t>& letters,
                               const LetterFold& f, std::u32string& into) {
    for (const char32_t c : letters) into.push_back(f.of(c));
  }
  static void foundWordLetters(std::string_view word, const LetterFold& f, std::u32string& into) {
    for (size_t at = 0; at < word.size();) {
      char32_t c = 0;
      const int n = decodeUtf8At(word.substr(at), c);
      at += static_cast<size_t>(n > 1 ? n : 1);
      into.push_back(f.of(c));
    }
  }
  // A found word's letter count: the bytes that start one.
  static size_t letterCount(std::string_view word) {
    size_t n = 0;
    for (const char ch : word) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
  }

  // Code points below this have their masks in a direct table: ASCII, Latin,
  // Greek, Cyrillic, Hebrew, Arabic and the other letters of two UTF-8 bytes.
  static constexpr char32_t kDirectLetters = 0x800;
  // Slots of the table of the other letters: a power of two, over twice the
  // distinct letters a query can hold, so that probe chains stay short.
  static constexpr unsigned kHighSlots = 128;
  struct HighMask {
    char32_t letter;  // 0: a free slot (no query letter of this table is 0)
    uint64_t mask;
  };
  static unsigned slotOf(char32_t c) {
    return (static_cast<uint32_t>(c) * 0x9E3779B1u) >> 25;  // the top 7 bits
  }

  // The masks of a query: a direct table, and an open-addressing table of the
  // letters above it, or none when the query has no such letter.
  struct MaskView {
    const uint64_t* direct;
    const HighMask* high;
    uint64_t operator[](char32_t c) const {
      if (c < kDirectLetters) return direct[c];
      if (high == nullptr) return 0;
      for (unsigned s = slotOf(c);; s = (s + 1) % kHighSlots) {
        if (high[s].letter == c) return high[s].mask;
        if (high[s].letter == 0) return 0;
      }
    }
  };

  // Both tables all zero between queries, as the first format's.
  class QueryMasks {
   public:
    QueryMasks(const char32_t* query, int m) {
      uint64_t* direct = directTable();
      HighMask* high = highTable();
      for (int j = 0; j < m; ++j) {
        const char32_t c = query[j];
        const uint64_t bit = uint64_t{1} << (j + 1);
        if (c < kDirectLetters) {
          if (direct[c] == 0) directLetters_[directCount_++] = c;
          direct[c] |= bit;
        } else if (c <= kMaxCodePoint) {  // an invalid byte's letter equals no record's
          unsigned s = slotOf(c);
          while (high[s].letter != 0 && high[s].letter != c) s = (s + 1) % kHighSlots;
          if (high[s].letter == 0) {
            high[s].letter = c;
            used_[usedCount_++] = static_cast<uint8_t>(s);
          }
          high[s].mask |= bit;
        }
      }
    }
    ~QueryMasks() {
      for (int i = 0; i < directCount_; ++i) directTable()[directLetters_[i]] = 0;
      for (int i = 0; i < usedCount_; ++i) highTable()[used_[i]] = HighMask{0, 0};
    }
    QueryMasks(const QueryMasks&) = delete;
    QueryMasks& operator=(const QueryMasks&) = delete;
    MaskView view() const { return {directTable(), usedCount_ != 0 ? highTable() : nullptr}; }

   private:
    static uint64_t* directTable() {
      thread_local uint64_t masks[kDirectLetters];
      return masks;
    }
    static HighMask* highTable() {
      thread_local HighMask masks[kHighSlots];
      return masks;
    }
    char32_t directLetters_[kMaxBitQuery] = {};
    uint8_t used_[kMaxBitQuery] = {};
    int directCount_ = 0;
    int usedCount_ = 0;
  };

  // The scans read one record at a time: a group's letters ascend, and its
  // end-of-word record (letter 0) is its last.
  struct Lanes {
    void set(const char32_t* /*query*/, int /*m*/) {}
  };

  // The record of letter c in the group from r, or nullptr. A head below c
  // is a letter below c without the last flag (bits 21-30 are 0), so the
  // scan stops at the first letter not below c, or at the group's end.
  static const Utf8Node* findLetter(const Utf8Node* r, char32_t c, const Lanes& /*lanes*/,
                                    int /*j*/, const Utf8Node* /*safe*/) {
    while (r->head < c) ++r;
    return letterOf(*r) == c ? r : nullptr;
  }

  // The letters that the groups of a sweep's plain children are searched
  // for: the query letters after the cells of P, and letter 0 (an end-of-word
  // record) when P holds the whole query.
  struct PlainLetters {
    PlainLetters(uint64_t plain, int m, MaskView masks, const Lanes& /*lanes*/)
        : top(plain << 1), word((plain >> m & 1) != 0), peq(masks) {}
    bool has(char32_t e) const { return (top & peq[e]) != 0 || (e == 0 && word); }
    uint64_t top;
    bool word;
    MaskView peq;
  };

  template <class Take>
  static void scanPlainGroups(const Utf8Node* const* starts, int plains, const Utf8Node* /*safe*/,
                              const PlainLetters& wanted, Take take) {
    for (int i = 0; i < plains; ++i) {
      for (const Utf8Node* p = starts[i];; ++p) {
        if (wanted.has(letterOf(*p))) take(p, i);
        if (isLast(*p)) break;
      }
    }
  }
};

// --- The UTF-8 format's version 2: 4-byte records, alphabet indices --------

// The alphabet of the compact dictionary being read on this thread, set
// for the time of a walk (CompactScope): the format's letters are indices
// into it, and the answers' words its letters' UTF-8.
inline const CompactAlphabet*& currentAlphabet() {
  thread_local const CompactAlphabet* alphabet = nullptr;
  return alphabet;
}

// Sets the thread's alphabet for its lifetime, and puts back the one before.
class CompactScope {
 public:
  explicit CompactScope(const CompactAlphabet& a) : before_(currentAlphabet()) {
    currentAlphabet() = &a;
  }
  ~CompactScope() { currentAlphabet() = before_; }
  CompactScope(const CompactScope&) = delete;
  CompactScope& operator=(const CompactScope&) = delete;

 private:
  const CompactAlphabet* before_;
};

// The records are the first format's, so its engines, scans and queued
// lookups serve them as they are, over the query's letters as indices
// (kNoLetter for one outside the alphabet, which, as a first-format byte of
// 128 or more, equals no record's). What differs: the letters ascend in a
// group, a word is appended as its letters' UTF-8, and folds go through the
// alphabet's classes. The words found are UTF-8, as the other UTF-8
// records' are.
struct CompactRecords : ByteRecords {
  static constexpr bool kGroupsAscend = true;

  static const CompactAlphabet& alphabet() { return *currentAlphabet(); }

  // A frequency of 24 bits or more is escaped into the two slots behind.
  static int64_t frequency(const Node* r) { return compactFrequencyAt(r); }
  static size_t span(const Node* r) {
    return letterOf(r) == 0 && valueOf(r) == kFrequencyEscape ? 3 : 1;
  }

  // Each letter's four bytes are stored at once and the end moved by its
  // length, in room made once for the longest.
  static void append(std::string& out, const unsigned char* letters, size_t count) {
    const CompactAlphabet& a = alphabet();
    const size_t at = out.size();
    out.resize(at + 4 * count);
    char* p = out.data() + at;
    // The walk wrote the letters [0..count) of the path it emits.
    // NOLINTBEGIN(clang-analyzer-core.uninitialized.ArraySubscript)
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(p, a.utf8[letters[i]], 4);
      p += a.utf8Length[letters[i]];
    }
    // NOLINTEND(clang-analyzer-core.uninitialized.ArraySubscript)
    out.resize(static_cast<size_t>(p - out.data()));
  }
  // The index of the letter that names c's class under `f` (the smallest
  // that folds alike).
  static unsigned char fold(const LetterFold& f, unsigned char c) {
    if (!f.any() || c >= kCompactLetters) return c;
    return alphabet().classes[foldIndex(f)].rep[c];
  }
  static char32_t codePoint(unsigned c) { return alphabet().letter[c]; }
  static char32_t foldedCodePoint(const LetterFold& f, unsigned c) {
    return f.of(alphabet().letter[c]);
  }

  static void queryWordLetters(std::string_view word, const std::vector<char32_t>& letters,
                               const LetterFold& f, std::u32string& into) {
    Utf8Records::queryWordLetters(word, letters, f, into);
  }
  static void foundWordLetters(std::string_view word, const LetterFold& f, std::u32string& into) {
    Utf8Records::foundWordLetters(word, f, into);
  }
  static size_t letterCount(std::string_view word) { return Utf8Records::letterCount(word); }
};

// The compact records under fold k (foldIndex, letter_fold.h), as the
// bit-parallel rows and columns compare them: the query's letters are the
// indices that name their classes, and a record's letter reads its class's
// mask from a table set for every member of each query letter's class. As
// with Folded below, a group may hold several letters of one class, so the
// suffix lookups are followed depth first through every member.
template <int kFold>
struct CompactFolded : CompactRecords {
  static constexpr bool kFolded = true;
  static constexpr bool kQueueLookups = false;

  static const CompactAlphabet::Classes& classes() { return alphabet().classes[kFold]; }
  static unsigned char classMate(unsigned char) { return 0; }
  static unsigned char foldLetter(unsigned char c) { return classes().rep[c]; }
  // The largest index of the class named f (0 for none: nothing follows).
  static unsigned char classTop(unsigned char f) {
    return f < kCompactLetters ? classes().top[f] : 0;
  }

  using MaskView = const uint64_t*;
  class QueryMasks {
   public:
    QueryMasks(const unsigned char* query, int m) : query_(query), m_(m) {
      const CompactAlphabet::Classes& c = classes();
      for (int j = 0; j < m_; ++j) {
        const unsigned f = query_[j];
        if (f >= kCompactLetters) continue;
        for (unsigned k = c.start[f]; k < c.start[f + 1]; ++k)
          table()[c.members[k]] |= uint64_t{1} << (j + 1);
      }
    }
    ~QueryMasks() {
      const CompactAlphabet::Classes& c = classes();
      for (int j = 0; j < m_; ++j) {
        const unsigned f = query_[j];
        if (f >= kCompactLetters) continue;
        for (unsigned k = c.start[f]; k < c.start[f + 1]; ++k) table()[c.members[k]] = 0;
      }
    }
    QueryMasks(const QueryMasks&) = delete;
    QueryMasks& operator=(const QueryMasks&) = delete;
    MaskView view() const { return table(); }

   private:
    static uint64_t* table() {
      thread_local uint64_t masks[kCompactLetters];
      return masks;
    }
    const unsigned char* query_;
    int m_;
  };

  // Read one record at a time, as the version-1 records are. (Only the
  // queued lookups, which a folded search of these records never makes,
  // name findLetter; the sweep's plain children are followed one by one.)
  struct Lanes {
    void set(const unsigned char* /*query*/, int /*m*/) {}
  };
  static const Node* findLetter(const Node* r, unsigned c, const Lanes& /*lanes*/, int /*j*/,
                                const Node* /*safe*/) {
    for (;; ++r) {
      if (letterOf(r) == c) return r;
      if (isLast(r)) return nullptr;
    }
  }
};

// --- The first format, its case folded ---------------------------------------

// The first format under a case fold (letter_fold.h): the query's letters are
// folded to lower case, and each one's mask is set for its capital too, so
// that a record of either case matches it with no fold of the record's
// letter. A group may hold both, so the rows' suffix lookups look for a
// letter and its capital in one pass, and fork where a group holds both
// (bit_rows.cpp), and the scans compare a record's capital as its small
// letter (group_scan.h).
struct CaselessBytes : ByteRecords {
  static constexpr bool kFolded = true;

  // The other letter of a folded query letter's class (A for a), or 0.
  static unsigned char classMate(unsigned char c) { return ByteMasks<true>::capital(c); }

  // Records of a letter and of its capital, found in one pass.
  static int findClass(const Node* r, unsigned c, const Lanes& lanes, int j, const Node* safe,
                       const Node* found[2]) {
    return detail::findClass(r, c, lanes, j, safe, found);
  }
  template <class Take>
  [[gnu::always_inline]] static void scanPlainGroups(const Node* const* starts, int plains,
                                                     const Node* safe, const PlainLetters& wanted,
                                                     Take take) {
    detail::scanPlainGroups<true>(starts, plains, safe, wanted, take);
  }

  using QueryMasks = ByteMasks<true>;
};

// --- The UTF-8 format, its letters compared folded ---------------------------

// The UTF-8 format (F), whose letters the bit-parallel rows compare folded
// (letter_fold.h): the query's letters come folded, and a record's letter
// reads the mask of its class (MaskView), so that a record of any letter of
// a query letter's class matches it. A group may hold several letters of
// one class, so the rows' shortcuts that look for the one record of a
// letter change under kFolded (bit_rows.cpp); the path keeps the records'
// own letters.
template <class F, bool kCase, bool kAccents>
struct Folded : F {
  using Letter = typename F::Letter;
  static constexpr bool kFolded = true;

  // (The queued suffix lookups' class mate, which this format, whose
  // suffix lookups are followed depth first, never asks for.)
  static Letter classMate(Letter) { return 0; }

  static Letter foldLetter(Letter c) {
    if (c < kFoldTableLetters) return table()[c];
    return LetterFold{kCase, kAccents}.of(c);
  }

  // The largest letter that folds to the folded letter f (for one below
  // the fold table; else the largest code point, which stops nothing).
  static Letter classTop(Letter f) {
    if (f < kFoldTableLetters) return tops()[f];
    return kMaxCodePoint;
  }

  // A letter below the fold table reads its class's mask straight from a
  // table of its own, set for every member of each query letter's class; a
  // letter above it is folded and looked up in the format's masks of the
  // folded query letters.
  struct MaskView {
    typename F::MaskView inner;
    const uint64_t* classes;
    uint64_t operator[](Letter c) const {
      return c < kFoldTableLetters ? classes[c] : inner[foldLetter(c)];
    }
  };
  // The masks of the query's letters, folded by the caller.
  class QueryMasks : public F::QueryMasks {
   public:
    QueryMasks(const Letter* query, int m) : F::QueryMasks(query, m) {
      const FoldClasses classes = foldClasses(kCase, kAccents);
      auto set = [&](char32_t c, int j) {
        if (classTable()[c] == 0) touched().push_back(c);
        classTable()[c] |= uint64_t{1} << (j + 1);
      };
      for (int j = 0; j < m; ++j) {
        const Letter f = query[j];
        if (f < kFoldTableLetters) {
          for (uint16_t k = classes.start[f]; k < classes.start[f + 1]; ++k)
            set(classes.members[k], j);
        } else {
          // A letter below the table may fold to this one above it (Ⱥ to
          // ⱥ); the table is where its record's mask is read.
          for (size_t k = 0; k < classes.escapedCount; ++k)
            if (table()[classes.escaped[k]] == f) set(classes.escaped[k], j);
        }
      }
    }
    ~QueryMasks() {
      for (const char32_t c : touched()) classTable()[c] = 0;
      touched().clear();
    }
    MaskView view() const { return {F::QueryMasks::view(), classTable()}; }

   private:
    static uint64_t* classTable() {
      thread_local uint64_t masks[kFoldTableLetters];
      return masks;
    }
    static std::vector<char32_t>& touched() {
      thread_local std::vector<char32_t> letters;
      return letters;
    }
  };

 private:
  static const char32_t* table() {
    static const char32_t* const t = foldTable(kCase, kAccents);
    return t;
  }
  static const char32_t* tops() {
    static const char32_t* const t = classTopTable(kCase, kAccents);
    return t;
  }
};

}  // namespace nearword::detail
