// The query program's JSON answer line.
#include "answer_line.h"

#include <charconv>
#include <string_view>

namespace nearword_python {

namespace {

void appendInt(std::string& line, int value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, static_cast<size_t>(end - digits));
}

void appendWord(std::string& line, std::string_view word) {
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

}  // namespace

void appendAnswerLine(const nearword::Matches& matches, std::string& line) {
  // 32 bytes of each object are not its word or its numbers; 48 a match,
  // reserved at once, spares the copies of a string that doubles as it grows.
  line.reserve(line.size() + matches.size() * 48 + 3);
  line.push_back('[');
  for (size_t i = 0; i < matches.size(); ++i) {
    const nearword::Match m = matches[i];
    line.append(i == 0 ? "{\"word\":\"" : ",{\"word\":\"");
    appendWord(line, m.word);
    line.append("\",\"freq\":");
    appendInt(line, m.freq);
    line.append(",\"distance\":");
    appendInt(line, m.distance);
    line.push_back('}');
  }
  line.append("]\n");
}

}  // namespace nearword_python
