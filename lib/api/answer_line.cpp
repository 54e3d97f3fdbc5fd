// The JSON lines of the answers: lookups, suggestions and corrections.
#include "answer_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "matches.h"
#include "utf8_text.h"

namespace nearword::detail {

void appendDecimal(std::string& line, int64_t value) {
  char digits[24];
  // Most values fit 32 bits, whose conversion divides in 32 bits.
  const auto end =
      value >= INT32_MIN && value <= INT32_MAX
          ? std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(value)).ptr
          : std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, static_cast<size_t>(end - digits));
}

void appendJsonWord(std::string& line, std::string_view word) {
  static const char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c >= 0x80) {
      // A valid UTF-8 sequence stands as it is; a byte that starts none
      // becomes U+FFFD, one for each such byte, so that the line stays
      // UTF-8 (and JSON) and the bytes of the input can still be counted.
      char32_t letter = 0;
      const int n = decodeUtf8At(word.substr(i), letter);
      if (n > 0) {
        i += static_cast<size_t>(n) - 1;
        continue;
      }
      line.append(word.data() + run, i - run);
      line.append("\\ufffd");
      run = i + 1;
      continue;
    }
    if (c != '"' && c != '\\' && c >= 0x20 && c != 0x7F) continue;
    line.append(word.data() + run, i - run);
    if (c == '"' || c == '\\') {
      line.push_back('\\');
      line.push_back(static_cast<char>(c));
    } else {
      line.append("\\u00");
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 0xF]);
    }
    run = i + 1;
  }
  line.append(word.data() + run, word.size() - run);
}

namespace {

// The start of one match's object, up to its distance:
// {"word":"...","freq":N,"distance":N
void appendMatchFields(std::string& line, std::string_view word, int64_t freq, int distance) {
  line.append("{\"word\":\"");
  appendJsonWord(line, word);
  line.append("\",\"freq\":");
  appendDecimal(line, freq);
  line.append(",\"distance\":");
  appendDecimal(line, distance);
}

// The line of `n` matches, match i read as at(i).
template <class At>
void appendLine(size_t n, const At& at, std::string& line) {
  // An object takes 32 bytes beside its word and its two numbers; room for 48
  // each, asked for at once, spares a large answer the copies of a string
  // that doubles as it grows. Pages reserved but never written cost nothing.
  constexpr size_t kBytesPerMatch = 48;
  line.reserve(line.size() + n * kBytesPerMatch + 3);
  line.push_back('[');
  // In ranked order the words lie all over the answer's buffer; asking for
  // the one some places ahead lets its read overlap this one's work.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(at(i + kAhead).word.data());
    const Match m = at(i);
    appendMatchFields(line, m.word, m.freq, m.distance);
    line.append(i + 1 < n ? "}," : "}");
  }
  line.append("]\n");
}

}  // namespace

void appendAnswerLine(const Matches& matches, std::string& line) {
  appendLine(
      matches.size(), [&](size_t i) { return matches[i]; }, line);
}

void appendAnswerLine(const MatchStore& store, std::string& line) {
  appendLine(
      store.entries.size(),
      [&](size_t i) {
        const MatchEntry& e = store.entries[i];
        return Match{std::string_view(store.words.data() + e.offset, static_cast<size_t>(e.length)),
                     e.freq, static_cast<int32_t>(e.distance)};
      },
      line);
}

namespace {

// A score with three decimals, one that rounds to zero as 0.000, not
// -0.000; one that is not finite (no change found) as null.
void appendScore(std::string& line, double score) {
  if (!std::isfinite(score)) {
    line.append("null");
    return;
  }
  const double rounded = std::round(score * 1000) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", rounded == 0 ? 0.0 : rounded);
  line.append(text);
}

void appendJsonText(std::string& line, std::string_view text) {
  line.push_back('"');
  appendJsonWord(line, text);
  line.push_back('"');
}

void appendEdits(std::string& line, const std::vector<Edit>& edits) {
  line.push_back('[');
  for (size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = edits[i];
    line.append(i == 0 ? "{\"offset\":" : ",{\"offset\":");
    line.append(std::to_string(e.offset));
    line.append(",\"length\":");
    line.append(std::to_string(e.length));
    line.append(",\"original\":");
    appendJsonText(line, e.original);
    line.append(",\"replacement\":");
    appendJsonText(line, e.replacement);
    line.append(",\"score\":");
    appendScore(line, e.score);
    line.append(",\"alternatives\":[");
    for (size_t k = 0; k < e.alternatives.size(); ++k) {
      if (k > 0) line.push_back(',');
      appendJsonText(line, e.alternatives[k]);
    }
    line.append("]}");
  }
  line.push_back(']');
}

}  // namespace

void appendSuggestionLine(const std::vector<Suggestion>& suggestions, std::string& line) {
  line.push_back('[');
  for (size_t i = 0; i < suggestions.size(); ++i) {
    const Suggestion& s = suggestions[i];
    if (i > 0) line.push_back(',');
    appendMatchFields(line, s.word, s.freq, s.distance);
    line.append(",\"score\":");
    appendScore(line, s.score);
    line.push_back('}');
  }
  line.append("]\n");
}

void appendCorrectionLine(const Correction& c, std::string& line) {
  line.append("{\"text\":");
  appendJsonText(line, c.text);
  line.append(",\"edits\":");
  appendEdits(line, c.edits);
  line.append(",\"unknown\":");
  appendEdits(line, c.unknown);
  line.append("}\n");
}

}  // namespace nearword::detail
