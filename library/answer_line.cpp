// The JSON answer line.
#include "answer_line.h"

#include <charconv>

namespace nearword {

void appendDecimal(std::string& line, int value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, static_cast<size_t>(end - digits));
}

void appendJsonWord(std::string& line, std::string_view word) {
  static const char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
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

void appendAnswerLine(const Matches& matches, std::string& line) {
  // An object takes 32 bytes beside its word and its two numbers; room for 48
  // each, asked for at once, spares a large answer the copies of a string
  // that doubles as it grows. Pages reserved but never written cost nothing.
  constexpr size_t kBytesPerMatch = 48;
  line.reserve(line.size() + matches.size() * kBytesPerMatch + 3);
  line.push_back('[');
  // In ranked order the words lie all over the answer's buffer; asking for
  // the one some places ahead lets its read overlap this one's work.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i + kAhead < matches.size()) __builtin_prefetch(matches[i + kAhead].word.data());
    const Match m = matches[i];
    line.append("{\"word\":\"");
    appendJsonWord(line, m.word);
    line.append("\",\"freq\":");
    appendDecimal(line, m.freq);
    line.append(",\"distance\":");
    appendDecimal(line, m.distance);
    line.append(i + 1 < matches.size() ? "}," : "}");
  }
  line.append("]\n");
}

}  // namespace nearword
