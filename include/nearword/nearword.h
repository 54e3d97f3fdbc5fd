// nearword: every word of a compiled dictionary within a few edits of a query
// word, ranked by distance, frequency and word; and the compiler that makes
// such dictionaries from word lists.
//
//   nearword::Dictionary dict = nearword::Dictionary::open("dict.bin");
//   for (const nearword::Match& m : dict.lookup("helo", 1))
//     std::cout << m.word << ' ' << m.freq << ' ' << m.distance << '\n';
//
// The distance is the optimal string alignment distance: a substitution,
// insertion or deletion of one letter, or a transposition of two adjacent
// letters, costs 1, and transposed letters are not edited again. A letter is
// a byte in a dictionary of the first format (7-bit words) and a Unicode
// code point, in NFC, in a UTF-8 dictionary (nearword-compile --utf8).
// Failures are thrown as nearword::Error, and nothing else but
// std::bad_alloc leaves the library.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "nearword/nearword.h needs C++20: compile with -std=c++20 (CMake: cxx_std_20)"
#endif

// The version of this header; nearword::version() gives the library's.
#define NEARWORD_VERSION_MAJOR 2
#define NEARWORD_VERSION_MINOR 0
#define NEARWORD_VERSION_PATCH 0

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// What the shared library exports: Dictionary, Matches, compile, and Error's type
// information, so that an Error thrown inside the library is caught as the
// same type outside it. The library is built with -fvisibility=hidden, so
// that none of the internals it is made of become part of its interface.
#if defined(__GNUC__)
#define NEARWORD_API __attribute__((visibility("default")))
#else
#define NEARWORD_API
#endif

namespace nearword {

// The version of the library linked, "MAJOR.MINOR.PATCH": the header's when
// the two match.
NEARWORD_API const char* version() noexcept;

struct MatchStore;  // the storage of an answer, defined inside the library

// The most bytes a word of a dictionary has, and a query word may have.
inline constexpr std::size_t kMaxWordBytes = 1023;

// What failed. The man pages list the exit status each kind gives the
// command-line tools.
enum class ErrorKind {
  FileNotFound,       // a file cannot be opened
  InvalidDictionary,  // a file (or a buffer) is not a compiled dictionary
  BadWordList,        // a word list is refused or cannot be read
  OutputFailed,       // an output cannot be created, written or put in place
  TooManyNodes,       // the dictionary would need a child offset beyond the format's
  InvalidErrorModel,  // a file is not an error model
  BadPairList,        // a list of misspellings is refused or cannot be read
  // A dictionary's file changed while it was read (written into, cut or
  // grown during the open): "Invalid dictionary: PATH: the file changed
  // while it was read (...)". Opening it again may succeed.
  FileChanged,
  ArgumentOutOfRange,   // an argument outside what a call takes (a word of over kMaxWordBytes)
  Internal,             // a library nearword needs failed (ICU's word boundaries)
  InvalidContextModel,  // a file is not a context model
};

// A failure: its kind and the one-line message the tools print for it, such
// as "Invalid dictionary: dict.bin: record count 0 is below 1".
class NEARWORD_API Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

// One word of an answer. `word` points into the Matches it came from and
// lives as long as they do.
struct Match {
  std::string_view word;
  int64_t freq;  // at most 2147483647 in the first format
  int32_t distance;
};

// What an iterator of Matches gives to ->: the Match it stands on, held by
// value, since a Match is made when it is read.
struct MatchPointer {
  Match match;
  const Match* operator->() const noexcept { return &match; }
};

// The ranked answer of one lookup: distance (smallest first), then frequency
// (largest first), then word in byte order, one match per word. It owns the
// bytes of its words, so a match costs no allocation of its own; a Match is
// made when it is read. A lookup into an answer that is already there
// (Dictionary::lookup with `into`) reuses its storage.
class NEARWORD_API Matches {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Match;
    using difference_type = std::ptrdiff_t;
    using pointer = MatchPointer;
    using reference = Match;

    const_iterator() = default;
    Match operator*() const { return (*owner_)[index_]; }
    MatchPointer operator->() const { return {(*owner_)[index_]}; }
    Match operator[](difference_type n) const { return (*owner_)[index_ + static_cast<size_t>(n)]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++index_;
      return old;
    }
    const_iterator& operator--() {
      --index_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator old = *this;
      --index_;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      index_ += static_cast<size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      index_ -= static_cast<size_t>(n);
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.index_ == b.index_; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.index_ <=> b.index_; }

   private:
    friend class Matches;
    const_iterator(const Matches* owner, size_t index) : owner_(owner), index_(index) {}
    const Matches* owner_ = nullptr;
    size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = Match;
  using size_type = size_t;

  Matches() noexcept;
  Matches(const Matches& other);
  Matches(Matches&& other) noexcept;
  Matches& operator=(const Matches& other);
  Matches& operator=(Matches&& other) noexcept;
  ~Matches();

  size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  Match operator[](size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  friend class Dictionary;
  std::unique_ptr<MatchStore> store_;
};

// How Dictionary::open holds the file.
struct OpenOptions {
  // false (the default): the file is read into memory that the process owns
  // and checked there; whatever another program later does to the file
  // changes nothing. true: a regular file is mapped into memory and checked,
  // so that processes that open the same file share one copy in the page
  // cache. The rule that makes a mapping safe: replace a mapped dictionary
  // only by renaming a new file over it (as nearword-compile does), never by
  // writing into it. A mapped file that is truncated ends the process by
  // SIGBUS at the first lookup that reads a page it lost; one written into
  // in place is read as it now stands, unchecked, and may answer wrongly or
  // fault. A pipe is always read into memory.
  bool map = false;
};

// How a lookup compares and what it keeps. The defaults give the plain
// answer: every word within the distance, letters equal only when they are
// the same.
struct LookupOptions {
  // At most this many matches: the first in rank order. The search stops
  // at the smallest distance within which it has found this many.
  size_t limit = static_cast<size_t>(-1);
  // Letters equal after Unicode simple case folding are equal (A-Z and a-z
  // in the first format): "Teh" finds "the" at distance 1, "МОСКВА" finds
  // "москва" at 0, "Straße" finds "straße". So are the spellings of full
  // case folding, where one letter folds to several: a query's ß (or ẞ)
  // or ligature ﬁ is also searched as ss or fi, and its ss as ß. A word is
  // at the distance of the nearer spelling: "STRASSE" and "Fuss" find
  // "straße" and "fuß" at 0, "Strase" finds "straße" and "strasse" at 1.
  bool ignoreCase = false;
  // A letter equals its base letter, the first code point of its full
  // canonical decomposition when the rest are marks (general category M):
  // é, è, ê and e; ñ and n; with ignoreCase too, the accent fold comes
  // first, then the case fold of the base letter. UTF-8
  // dictionaries only; the first format's letters have no accents. Æ and
  // ae, which are no fold, stay edits apart.
  bool ignoreAccents = false;
  // Only the matches at the smallest distance that has any, up to the
  // maximum.
  bool closest = false;
};

// What each edit costs when a word is mistyped: the weights of the distance
// by which suggestions are scored. A substitution costs according to the
// letter meant and the letter typed, a deletion or an insertion according to
// its letter and the letter before it (or the start of the word), a
// transposition according to its two letters; an edit of the first letter
// costs a little more. Costs are in nats: an edit that costs one more is e
// times less likely. Letters are compared after case folding.
//
// A model is immutable and cheap to copy (copies share one set of tables);
// one model serves any number of dictionaries and threads at once.
class NEARWORD_API ErrorModel {
 public:
  // The keyboard layouts of the built-in models: QWERTY (English and most
  // languages in Latin letters), QWERTZ (German: y and z swapped, ü ö ä),
  // AZERTY (French) and ЙЦУКЕН (Russian).
  enum class Keyboard { Qwerty, Qwertz, Azerty, Jcuken };
  // The model that needs no data: a neighbouring key of the keyboard (a
  // QWERTY one unless named), one vowel for another, a doubled letter
  // typed once or a single one twice, and a transposition cost less than
  // other edits. Letters not on the layout's letter keys cost the same
  // whatever they are.
  static const ErrorModel& builtin();
  static const ErrorModel& builtin(Keyboard keyboard);
  // The layout most used for a language tag (de_DE, fr, ru_RU: its
  // language and region): QWERTZ for German, Czech, Slovak and Hungarian,
  // AZERTY for French (QWERTY in Canada, QWERTZ in Switzerland), ЙЦУКЕН for Russian
  // and Belarusian, QWERTY for the rest.
  static Keyboard keyboardOf(std::string_view tag);
  // A model file written by save() or nearword-compile --learn-errors.
  // Throws Error: FileNotFound, or InvalidErrorModel ("Invalid error model:
  // PATH: WHAT").
  static ErrorModel open(const std::string& path);
  // The model learned from pairs of (misspelling, correction): a file of
  // tab-separated pairs, one a line (UTF-8; blank lines are skipped), or the
  // pairs themselves. Each pair is aligned, its edits counted, and the
  // counts smoothed into costs against how often the letters occur in the
  // corrections. The same pairs give the same model. Throws Error:
  // FileNotFound, or BadPairList naming the refused line or pair.
  static ErrorModel learn(const std::string& pairsPath);
  static ErrorModel learn(const std::vector<std::pair<std::string, std::string>>& pairs);

  // The model file's bytes, and the file written at `path` (in full before
  // it replaces what was there; Error OutputFailed otherwise).
  std::string bytes() const;
  void save(const std::string& path) const;

  // What typing `typed` for `intended` costs: the cheapest alignment of the
  // two, in nats (0 for a word typed as it is meant, under this model's
  // cost of no error).
  double cost(std::string_view typed, std::string_view intended) const;

  struct Impl;  // the cost tables

 private:
  explicit ErrorModel(std::shared_ptr<const Impl> impl);
  friend class Dictionary;
  std::shared_ptr<const Impl> impl_;
};

// One suggestion: a word of the dictionary (in the query's casing under
// SuggestOptions::keepCase), its frequency, its plain edit count from the
// query (as a lookup gives it) and its score.
struct Suggestion {
  std::string word;
  int64_t freq;
  int32_t distance;
  // How likely the word was meant, in nats: the log of its frequency plus
  // one, less the error model's cost of typing the query for it. A score
  // higher by 1 is e times as likely.
  double score;
};

// The most edits that suggest, correct and segment look within: each edit
// more multiplies the candidates of a word, and the work of scoring them,
// many times over. A larger maxDistance is taken as this one.
inline constexpr int kMaxSuggestDistance = 4;

// What Dictionary::suggest searches and how it scores.
struct SuggestOptions {
  size_t limit = 5;     // at most this many suggestions, best first
  int maxDistance = 2;  // candidates within this many plain edits, 0 to kMaxSuggestDistance
  bool ignoreCase = true;
  bool ignoreAccents = false;  // as LookupOptions say
  // The answer in the query's casing: all capitals for a query in capitals
  // (WROLD gives WORLD, STRASE gives STRASSE), a first capital for a query
  // with only its first letter capital (Teh gives The); otherwise the
  // dictionary's own spelling.
  bool keepCase = true;
  const ErrorModel* model = nullptr;  // nullptr: ErrorModel::builtin()
};

// How often each word follows another in a language: the word pairs (and
// single words) of plain text or of a list of pairs, by which correction
// weighs a sentence's words together. Words are taken case folded, so one
// model serves any dictionary of its language; which words are right stays
// the dictionary's business. Immutable and cheap to copy, as ErrorModel.
class NEARWORD_API ContextModel {
 public:
  // A context file written by save() or nearword-compile --learn-context or
  // --pairs. Throws Error: FileNotFound, or InvalidContextModel ("Invalid
  // context model: PATH: WHAT").
  static ContextModel open(const std::string& path);
  // The model of plain UTF-8 texts (files) and lists of pairs (files of
  // lines "WORD1 WORD2 COUNT"): words by the word boundaries of correct(),
  // a sentence's start and end as words of their own, bytes that are not
  // UTF-8 stepped over. The same inputs give the same model. Throws Error:
  // FileNotFound, BadWordList (a text that cannot be read), or BadPairList
  // naming a list's first refused line (nothing of it is taken).
  static ContextModel learn(const std::vector<std::string>& textPaths,
                            const std::vector<std::string>& pairPaths = {});
  static ContextModel fromPairs(const std::string& pairsPath);
  // The model of texts in memory.
  static ContextModel fromTexts(const std::vector<std::string>& texts);

  // The context file's bytes, and the file written at `path` (in full
  // before it replaces what was there; Error OutputFailed otherwise).
  std::string bytes() const;
  void save(const std::string& path) const;

  size_t words() const;  // distinct words, the sentence's start and end not counted
  size_t pairs() const;  // distinct pairs

  struct Impl;

 private:
  explicit ContextModel(std::shared_ptr<const Impl> impl);
  friend class Dictionary;
  std::shared_ptr<const Impl> impl_;
};

// What Dictionary::correct changes and how readily.
struct CorrectOptions {
  int maxDistance = 2;  // suggestions within this many edits (at most kMaxSuggestDistance)
  const ErrorModel* model = nullptr;  // nullptr: ErrorModel::builtin()
  bool ignoreAccents = false;
  // Also split an unknown word in two known ones (thelazy: the lazy) and
  // join two words into one (there fore: therefore).
  bool segment = true;
  // How many nats a change must gain over keeping the text as it is.
  double margin = 3.0;
  size_t alternatives = 3;  // the next suggestions an edit offers
  // With a context model, each sentence's words are chosen together: for
  // every word its changes and, for a word of the dictionary, itself and
  // the words one edit from it, scored by the model's word pairs, the
  // error model's cost of the typing and how seldom a right word is
  // mistyped as another. Without one, each word is corrected alone.
  const ContextModel* context = nullptr;
  // The text's language writes every noun with a capital (German): then a
  // capital inside a sentence says nothing of a name, and such a word is
  // corrected as any other.
  bool capitalizedNouns = false;
};

// One change of a correction: `replacement` stands in the corrected text for
// the bytes [offset, offset + length) of the input, `original`.
// - score: how much likelier the replacement is than the original, as the
//   difference of their log probabilities in nats.
// - alternatives: the next replacements, best first.
// An unknown word that is kept is an Edit that carries the best change it
// was offered (its replacement, score and alternatives, none of which was
// made), or, when none was found, its original as the replacement and a
// score of minus infinity.
struct Edit {
  size_t offset;
  size_t length;
  std::string original;
  std::string replacement;
  double score;
  std::vector<std::string> alternatives;
};

// The corrected text, the edits that make it from the input (in order, not
// overlapping: applying them to the input gives `text`), and the unknown
// words left as they were.
struct Correction {
  std::string text;
  std::vector<Edit> edits;
  std::vector<Edit> unknown;
};

// One word and its frequency, for compile() from words held in memory
// and for Dictionary::addWords.
struct WordFrequency {
  std::string_view word;
  int64_t freq;
};

// A compiled dictionary, opened read-only and checked in one pass before it
// is used. Move-only; its lookups are const and safe from many threads at once.
class NEARWORD_API Dictionary {
 public:
  // Opens and checks the compiled file at `path`. Throws Error:
  // FileNotFound ("File not found: PATH") or InvalidDictionary ("Invalid
  // dictionary: PATH: WHAT").
  static Dictionary open(const std::string& path, const OpenOptions& options = {});
  // The dictionary in `bytes`, a compiled file's bytes held by the caller,
  // checked as a file is and used where they lie, without a copy: they must
  // start at an address that is a multiple of 4 (as the storage of a
  // std::vector or of malloc does) and stay there, unchanged, as long as the Dictionary
  // does. `name` stands for the path in messages. Throws Error:
  // InvalidDictionary ("Invalid dictionary: NAME: WHAT").
  static Dictionary fromBuffer(std::string_view bytes, const std::string& name = "buffer");

  Dictionary(Dictionary&& other) noexcept;
  Dictionary& operator=(Dictionary&& other) noexcept;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();

  // Every word within `maxDistance` edits of `word` (which ends at its first
  // zero byte), ranked; a distance below 0 finds only the word itself, as 0
  // does. With `limit`, only the first `limit` matches in rank order.
  Matches lookup(std::string_view word, int maxDistance) const;
  Matches lookup(std::string_view word, int maxDistance, size_t limit) const;
  // The same under `options`. Every word found keeps the dictionary's own
  // spelling; words that differ only by a folded letter (us, US) are each a
  // match of their own, at their own distance.
  Matches lookup(std::string_view word, int maxDistance, const LookupOptions& options) const;
  // The same answer, written into `into`: what it held is replaced, and its
  // storage is reused, so that a loop of lookups into one Matches allocates
  // only for an answer larger than every one before.
  void lookup(std::string_view word, int maxDistance, const LookupOptions& options,
              Matches& into) const;

  // Whether the dictionary holds `word` (folded as `options` say), and its
  // frequency: with a fold, that of the most frequent word equal to it, as
  // the first match of a lookup at distance 0. The limit and closest of
  // `options` play no part.
  bool contains(std::string_view word, const LookupOptions& options = {}) const;
  std::optional<int64_t> frequency(std::string_view word, const LookupOptions& options = {}) const;

  // The words most likely meant by `word`: every word within
  // options.maxDistance (the typed word itself among them, when the
  // dictionary holds it), scored by its frequency and the model's cost of
  // the typing, the first options.limit by score (highest first), ties by
  // word in byte order. Only the candidates that can still enter the first
  // `limit` are aligned with the query.
  std::vector<Suggestion> suggest(std::string_view word, const SuggestOptions& options = {}) const;

  // `text` with its runs of letters split into the most likely words by the
  // dictionary's frequencies (case folded), a space put between them:
  // "thequickbrownfox" gives "the quick brown fox". Every other byte stays
  // as it is. With a `maxDistance` above 0, a piece may also be a word
  // within that many edits (at most kMaxSuggestDistance), written as the
  // dictionary spells it. A run of letters and one of digits that touch are
  // parted too ("from3to10ft" gives "from 3 to 10 ft"; an ordinal's 2nd
  // stays whole). With a context model, the words are chosen by its word
  // pairs as well.
  std::string segment(std::string_view text, int maxDistance = 0,
                      const ContextModel* context = nullptr) const;

  // `text` (UTF-8) corrected word by word. Words are found by Unicode word
  // boundaries (UAX #29, ICU); everything between them stays byte for
  // byte. A word the dictionary holds (case folded) is kept, and so are a
  // token with a digit, a URL or e-mail address, a word in capitals (an
  // acronym) and bytes that are not UTF-8. Any other word becomes its first
  // suggestion, in its casing, when that gains more than options.margin
  // over keeping it; with options.segment, a word may also be split in two
  // known words, and two words joined into one, when that gains the most.
  // A word longer than kMaxWordBytes is kept and reported unknown. A text
  // longer than 64 KiB is corrected in pieces cut at blanks (or, without
  // any, at punctuation or word boundaries), its edits' offsets those of
  // the whole text.
  Correction correct(std::string_view text, const CorrectOptions& options = {}) const;

  // This dictionary with words taken beside the compiled ones, as a
  // personal word list or the words a user accepts are: each is answered
  // as a word of the file with its frequency would be, by every lookup,
  // suggestion, correction and segmentation, in the same ranking. The new
  // dictionary shares the file's records (nothing is read again or
  // copied) and holds the words added before as well; a word the file holds
  // as it is spelled, or one added before, keeps its first frequency. Words
  // are stored as the file's format stores them (a UTF-8 dictionary's in
  // NFC). Throws Error BadWordList, naming the word, for one the format
  // cannot store (a byte of 128 or more in the first format, too long, a
  // zero byte, a negative frequency, in a UTF-8 dictionary a frequency
  // above 2147483647 among words of more than 127 distinct letters);
  // ArgumentOutOfRange for a frequency above 2147483647 in the first format.
  Dictionary withWords(std::span<const WordFrequency> words) const;
  Dictionary withWords(const std::vector<std::string>& words, int64_t freq = 1) const;
  // The words added, in the order first added, with their frequencies.
  std::vector<std::pair<std::string, int64_t>> addedWords() const;

  // The number of words (those added among them), and of 4-byte records of
  // the file (the load log's "entries").
  size_t size() const noexcept;
  size_t records() const noexcept;

  // For a mapped dictionary: true once its file's size or modification
  // time differs from what they were at the open, as a write into the file
  // or its truncation makes them; a new file renamed over the path changes
  // nothing (the mapping keeps the old one). A front end that asks before
  // it hands out each answer never hands out one read from changed bytes
  // (but for a write in the same tick of the file system's clock as the
  // file's last change before the open). One fstat; always false for a
  // dictionary read into memory or borrowed.
  bool fileChanged() const noexcept;

  // The addresses that lookups of a mapped dictionary may read when its file
  // is changed under them: the mapping, and as far past it as a record can
  // point. Both 0 when the dictionary is held in memory of its own. For a
  // program's SIGBUS and SIGSEGV handler, which can tell a fault there, from
  // a file written into, from a fault of its own.
  struct AddressRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
  };
  AddressRange mappedRange() const noexcept;

  struct Impl;  // the records and how they are held

 private:
  explicit Dictionary(std::unique_ptr<Impl> impl);
  // correct() for a text of at most one piece.
  Correction correctPiece(std::string_view text, const CorrectOptions& options) const;
  std::unique_ptr<Impl> impl_;
};

// How compile() reads the list and what else it writes.
struct CompileOptions {
  bool strict = false;   // refuse the list if any word would be skipped
  bool clamp = false;    // store frequencies above 2147483647 as 2147483647
  std::string dotTrie;   // also write the word trie as a Graphviz graph here
  std::string dotArray;  // also write the compiled records as a Graphviz graph here
  bool utf8 = false;     // write the UTF-8 format: words in NFC, distances in code points
  // Lists of words known to be right but without counts (one a line, as
  // /usr/share/dict/words; a Hunspell .dic's flags after '/' and its count
  // line are passed over): each word the list lacks is stored with
  // frequency 0, so that it is kept as right and suggested only when
  // nothing counted fits as well.
  std::vector<std::string> known;
  // How WORDLIST is laid out, when not as words and counts in
  // whitespace-separated tokens (which stays the default, read as it always
  // was). With any of these, the list is read a line at a time: a word and
  // its count, the count first with `countFirst`, parted by `separator`
  // (',' or '\t', blanks around a field dropped; 0: blanks part them), and a
  // line with a word alone gets `defaultCount`. Without them, a list whose
  // every line is a word alone and no number is read so, each word counted
  // 1, and one whose every line is a number and then a word as counts
  // first.
  bool countFirst = false;
  char separator = 0;
  std::optional<int64_t> defaultCount;
};

// Why a word that was read is not stored.
// InvalidUtf8 only with CompileOptions::utf8, which stores bytes of 128 or more.
enum class SkipReason { ZeroByte, HighByte, TooLong, NegativeFrequency, InvalidUtf8 };
inline constexpr int kSkipReasons = 5;  // the reasons above

// A skipped word as the summary shows it: its line and its printable form.
struct SkippedWord {
  long line;
  std::string word;
};

// What compile() read, stored and wrote.
struct CompileSummary {
  long wordsRead = 0;  // word and frequency pairs
  long wordsStored = 0;
  long duplicates = 0;  // later entries of a word, which are not stored
  long wordsSkipped = 0;
  long skipped[kSkipReasons] = {};                  // by SkipReason
  std::vector<SkippedWord> examples[kSkipReasons];  // the first three of each reason
  long clamped = 0;                                 // stored words whose frequency was clamped
  int64_t clampedTo = 2147483647;  // what a clamped frequency was stored as: the format's largest
  long knownAdded = 0;             // words of CompileOptions::known that the list lacked, stored
  long knownSkipped = 0;           // words of those lists that cannot be stored
  // Every stored word has the same frequency, given once it is so (two
  // words or more): a plain word list given one count. Suggestions then
  // rank by the error model alone, and correction joins no two words of
  // the dictionary without a context model.
  std::optional<int64_t> sameFrequency;
  // How the list was read, when not as words and counts: "words without
  // counts", "counts before words" or "lines of fields"; else empty.
  std::string readAs;
  size_t records = 0;  // records written
  size_t bytes = 0;    // bytes of the dictionary file

  // The count and the first examples of one reason.
  long skippedFor(SkipReason reason) const noexcept { return skipped[static_cast<int>(reason)]; }
  const std::vector<SkippedWord>& examplesFor(SkipReason reason) const noexcept {
    return examples[static_cast<int>(reason)];
  }
};

// Compiles the word list at `wordList` into `dictPath`, as nearword-compile
// does: the same token rules, refusals and summary. Every output (the
// dictionary and the dumps of `options`) is written in full before any is
// put in place, so a failure leaves each as it was. `beforeWriting`, when
// given, is called with the summary once the list is compiled and before any
// output is written; what it throws stops the compile there. Throws Error:
// FileNotFound, BadWordList, OutputFailed or TooManyNodes.
NEARWORD_API CompileSummary compile(
    const std::string& wordList, const std::string& dictPath, const CompileOptions& options = {},
    const std::function<void(const CompileSummary&)>& beforeWriting = {});

// The same for `words` held in memory, in the order a list would give them:
// each is read as a list's word and frequency are (the same skips, clamp,
// refusals and first entry kept), except that a word may hold any byte,
// blanks included. A SkippedWord's `line` is then the word's number,
// counting from 1, and messages name the list "words". Gives the bytes that
// compiling a file of the same words gives.
NEARWORD_API CompileSummary
compile(std::span<const WordFrequency> words, const std::string& dictPath,
        const CompileOptions& options = {},
        const std::function<void(const CompileSummary&)>& beforeWriting = {});

// The same for any range of (word, frequency) pairs: a std::vector of
// std::pair<std::string, long long>, a std::map<std::string, int>, ...
template <class Words>
requires requires(const Words& w) {
  std::string_view(std::get<0>(*std::begin(w)));
  static_cast<int64_t>(std::get<1>(*std::begin(w)));
  std::end(w);
}
CompileSummary compile(const Words& words, const std::string& dictPath,
                       const CompileOptions& options = {},
                       const std::function<void(const CompileSummary&)>& beforeWriting = {}) {
  std::vector<WordFrequency> list;
  for (const auto& entry : words)
    list.push_back(
        {std::string_view(std::get<0>(entry)), static_cast<int64_t>(std::get<1>(entry))});
  return compile(std::span<const WordFrequency>(list), dictPath, options, beforeWriting);
}

}  // namespace nearword
