// The checking reader of word lists, which never drops a word silently.
#include "reader.h"

#include "utf8_text.h"
#include "wordlist_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace nearword::detail {

namespace {

// A token as it appears in a message: quoted, control bytes and quotes
// escaped, valid UTF-8 left as it is (it shows as text) and every other
// byte written as \xHH, so that the message is UTF-8 whatever the list
// holds; cut after 40 bytes, never inside a letter.
std::string printable(const char* begin, const char* end) {
  static const char kHex[] = "0123456789abcdef";
  constexpr size_t kShown = 40;
  std::string s = "\"";
  const std::string_view token(begin, static_cast<size_t>(end - begin));
  auto hex = [&](unsigned char c) {
    s += "\\x";
    s += kHex[c >> 4];
    s += kHex[c & 0xF];
  };
  for (size_t i = 0; i < token.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x80) {
      char32_t letter = 0;
      const int n = decodeUtf8At(token.substr(i), letter);
      if (n == 0) {
        hex(c);
      } else {
        s.append(token.substr(i, static_cast<size_t>(n)));
        i += static_cast<size_t>(n) - 1;
      }
    } else if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      hex(c);
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  if (token.size() > kShown) s += "... (" + std::to_string(token.size()) + " bytes)";
  return s;
}

}  // namespace

long WordListReport::totalSkipped() const {
  long total = 0;
  for (long n : skipped) total += n;
  return total;
}

namespace {

// A pair whose word is skipped, whose frequency is clamped, or whose
// frequency is outside the 32-bit range (a refusal without --clamp). Such a
// pair counts as what it is only when it is the word's first entry.
struct Special {
  enum Kind { kSkipped, kClamped, kOutOfRange } kind;
  int reason;  // SkipReason of kSkipped
  const char* word;
  uint32_t length;
  long line;
  std::string refusal;  // kOutOfRange: the message
  size_t entry = 0;     // kClamped: its index in the entries
};

// The first entry of a word among the special pairs: where it starts in the
// text (entries in list order start at increasing addresses) and whether it
// is stored.
struct FirstEntry {
  const char* word;
  bool stored;
};

// Settles which entries are the first of their word, for every word that has
// a special pair; a later entry of a word counts as a duplicate and nothing
// else. Drops from `entries` the later entries of a word whose first entry
// is not stored. Returns the refusal of the first out-of-range first entry,
// if any.
ListResult settleFirstEntries(std::vector<WordEntry>& entries, const std::vector<Special>& specials,
                              WordListReport& report) {
  if (specials.empty()) return std::nullopt;
  std::unordered_map<std::string_view, FirstEntry> first;
  for (const Special& s : specials)
    first.try_emplace(std::string_view(s.word, s.length),
                      FirstEntry{s.word, s.kind == Special::kClamped});
  for (WordEntry& e : entries) {
    const auto it = first.find(std::string_view(e.bytes, e.length));
    if (it == first.end()) continue;
    if (e.bytes < it->second.word) {
      it->second = {e.bytes, true};
    } else if (e.bytes > it->second.word && !it->second.stored) {
      e.bytes = nullptr;
      ++report.duplicates;
    }
  }
  ListResult refusal;
  for (const Special& s : specials) {
    if (first.at(std::string_view(s.word, s.length)).word != s.word) {
      // A later entry: the word keeps its first entry whole. Only a clamped
      // one was added to the entries, and the loop above may have dropped
      // and counted it already.
      if (s.kind != Special::kClamped) {
        ++report.duplicates;
      } else if (entries[s.entry].bytes != nullptr) {
        entries[s.entry].bytes = nullptr;
        ++report.duplicates;
      }
      continue;
    }
    switch (s.kind) {
      case Special::kOutOfRange:
        if (!refusal) refusal = ListFault{ListFaultKind::kOutOfRange, s.refusal};
        break;
      case Special::kClamped: ++report.clamped; break;
      case Special::kSkipped:
        if (++report.skipped[s.reason] <= kSkipExamples)
          report.examples[s.reason].push_back({s.line, printable(s.word, s.word + s.length)});
        break;
    }
  }
  std::erase_if(entries, [](const WordEntry& e) { return e.bytes == nullptr; });
  return refusal;
}

}  // namespace

namespace {

// What readWordEntries does for the pairs that `next` gives, one a call, as
// WordListScanner::next gives them. With `copy`, every word goes into the
// arena in list order (`bytes` is the sum of their lengths), as with utf8,
// which copies them: settleFirstEntries tells earlier entries from later
// ones by their addresses, and the arena never moves, since NFC is at most
// three times as long as its UTF-8.
template <class NextPair>
ListResult readEntries(NextPair next, size_t bytes, bool copy, bool clamp, bool utf8,
                       std::string& arena, std::vector<WordEntry>& entries,
                       WordListReport& report) {
  std::vector<Special> specials;
  copy = copy || utf8;
  if (copy) arena.reserve(3 * bytes + 16);
  std::string normal;
  WordListPair pair;
  for (;;) {
    const WordListStep step = next(pair);
    bool invalidUtf8 = false;
    if (copy && step == WordListStep::Pair) {
      std::string_view stored = pair.word;
      if (utf8 && pair.highByte && !pair.zeroByte) {
        if (normalizeNfc(pair.word, normal))
          stored = normal;
        else
          invalidUtf8 = true;
      }
      if (arena.size() + stored.size() > arena.capacity())
        throw std::logic_error("NFC grew a word list beyond three times its size");
      const size_t at = arena.size();
      arena.append(stored);
      pair.word = std::string_view(arena.data() + at, stored.size());
    }
    const char* const word = pair.word.data();
    const char* const wordEnd = word + pair.word.size();
    ListResult fault;
    if (step == WordListStep::MissingFrequency)
      fault = ListFault{ListFaultKind::kNoFrequency,
                        std::to_string(pair.wordLine) + ": " + printable(word, wordEnd) +
                            " has no frequency (the list ends after it)"};
    else if (step == WordListStep::NotANumber && pair.frequencyLine > pair.wordLine)
      // The word's own line is the one at fault: it holds no count.
      fault =
          ListFault{ListFaultKind::kNotANumber,
                    std::to_string(pair.wordLine) + ": " + printable(word, wordEnd) +
                        " has no frequency on its line (the next token, " +
                        printable(pair.frequencyToken.data(),
                                  pair.frequencyToken.data() + pair.frequencyToken.size()) +
                        " on line " + std::to_string(pair.frequencyLine) + ", is not a number)"};
    else if (step == WordListStep::NotANumber)
      fault = ListFault{ListFaultKind::kNotANumber,
                        std::to_string(pair.frequencyLine) + ": frequency of " +
                            printable(word, wordEnd) + " is not a number: " +
                            printable(pair.frequencyToken.data(),
                                      pair.frequencyToken.data() + pair.frequencyToken.size())};
    if (step != WordListStep::Pair) {
      // An earlier refusal comes first; the entries read so far decide it.
      if (ListResult refusal = settleFirstEntries(entries, specials, report)) return refusal;
      if (fault) return fault;
      report.wordsInserted = static_cast<long>(entries.size());
      return std::nullopt;
    }
    ++report.wordsRead;
    const auto length = static_cast<uint32_t>(pair.word.size());
    int64_t freq = pair.value;
    bool clamped = false;
    // The first format holds 32-bit counts, the UTF-8 format 64-bit ones.
    const bool outside = utf8 ? pair.beyond64 : freq > INT32_MAX || freq < INT32_MIN;
    if (outside) {
      const bool negative = freq < 0;
      if (!clamp) {
        const std::string_view digits = pair.frequencyDigits;
        specials.push_back(
            {Special::kOutOfRange, 0, word, length, pair.wordLine,
             std::to_string(pair.frequencyLine) + ": frequency of " + printable(word, wordEnd) +
                 (utf8 ? " is outside the 64-bit range: " : " is outside the 32-bit range: ") +
                 printable(digits.data(), digits.data() + digits.size()) +
                 (negative ? ""
                  : utf8   ? " (--clamp stores it as 9223372036854775807)"
                           : " (--clamp stores it as 2147483647)")});
        continue;
      }
      if (!negative) {
        freq = utf8 ? INT64_MAX : INT32_MAX;
        clamped = true;
      }
    }
    int reason = -1;
    if (pair.zeroByte)
      reason = static_cast<int>(SkipReason::ZeroByte);
    else if (invalidUtf8)
      reason = static_cast<int>(SkipReason::InvalidUtf8);
    else if (pair.highByte && !utf8)
      reason = static_cast<int>(SkipReason::HighByte);
    else if (pair.word.size() > static_cast<size_t>(kMaxWordLength))
      reason = static_cast<int>(SkipReason::TooLong);
    else if (freq < 0)
      reason = static_cast<int>(SkipReason::NegativeFrequency);
    if (reason >= 0) {
      specials.push_back({Special::kSkipped, reason, word, length, pair.wordLine, ""});
      continue;
    }
    if (clamped)
      specials.push_back({Special::kClamped, 0, word, length, pair.wordLine, "", entries.size()});
    entries.push_back({word, length, freq});
  }
}

}  // namespace

ListResult readWordEntries(std::string& text, bool clamp, bool utf8, std::string& arena,
                           std::vector<WordEntry>& entries, WordListReport& report) {
  WordListScanner scanner(text);
  return readEntries([&](WordListPair& pair) { return scanner.next(pair); }, text.size(), false,
                     clamp, utf8, arena, entries, report);
}

ListResult readMemoryEntries(size_t count, const std::function<ListedWord(size_t)>& wordAt,
                             bool clamp, bool utf8, std::string& arena,
                             std::vector<WordEntry>& entries, WordListReport& report) {
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += wordAt(i).word.size();
  std::string digits;
  size_t next = 0;
  return readEntries(
      [&](WordListPair& pair) {
        if (next == count) return WordListStep::End;
        const ListedWord w = wordAt(next++);
        pair.word = w.word;
        pair.wordLine = pair.frequencyLine = static_cast<long>(next);
        pair.value = w.freq;
        digits = std::to_string(w.freq);
        pair.frequencyToken = pair.frequencyDigits = digits;
        pair.zeroByte = w.word.find('\0') != std::string_view::npos;
        pair.highByte = std::any_of(w.word.begin(), w.word.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        return WordListStep::Pair;
      },
      bytes, true, clamp, utf8, arena, entries, report);
}

long countWords(const std::vector<Node>& nodes) {
  long words = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    const uint32_t r = recordWord(&nodes[i]);
    if (letterOf(r) != 0) continue;
    ++words;
    if (valueOf(r) == kFrequencyEscape) ++i;  // the escape word is no record
  }
  return words;
}

// A read error is not the end of the list: a list cut short would compile
// into a dictionary that silently lacks words.
ReadResult readWholeFile(const std::string& path, std::string& text, std::string& message) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    message = "File not found: " + path;
    return ReadResult::kNotFound;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  text.clear();
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
    text.reserve(static_cast<size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    text.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f)) {
    message = path + ": read error: " + std::strerror(errno);
    return ReadResult::kReadError;
  }
  return ReadResult::kRead;
}

std::string strictRefusal(const std::string& listPath, const WordListReport& report) {
  int first = -1;
  for (int r = 0; r < kSkipReasons; ++r)
    if (report.skipped[r] > 0 &&
        (first < 0 || report.examples[r][0].line < report.examples[first][0].line))
      first = r;
  const SkippedWord& w = report.examples[first][0];
  return listPath + ':' + std::to_string(w.line) + ": " + w.word + ' ' + skipReasonText(first) +
         "; --strict refuses the list (" + std::to_string(report.totalSkipped()) +
         (report.totalSkipped() == 1 ? " word" : " words") + " cannot be stored), nothing written";
}

const char* skipReasonText(int reason) {
  switch (static_cast<SkipReason>(reason)) {
    case SkipReason::ZeroByte: return "holds a zero byte";
    case SkipReason::HighByte: return "holds a byte of 128 or more";
    case SkipReason::TooLong: return "is longer than 1023 bytes";
    case SkipReason::NegativeFrequency: return "has a negative frequency";
    case SkipReason::InvalidUtf8: return "is not valid UTF-8";
  }
  return "";
}

}  // namespace nearword::detail
