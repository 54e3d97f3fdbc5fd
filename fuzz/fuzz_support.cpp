#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

const char* fuzzInputName = nullptr;

void require(bool ok, const std::string& what) {
  if (ok) return;
  if (fuzzInputName != nullptr) std::fprintf(stderr, "input %s:\n", fuzzInputName);
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::abort();
}

namespace {

std::string scratchPath;

void removeScratch() {
  if (!scratchPath.empty()) ::unlink(scratchPath.c_str());
}

// A strict reader for the JSON grammar (RFC 8259), building only what an
// answer line needs to be compared.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  std::string error;

  bool answer(std::vector<AnswerItem>& items) {
    if (!expect('[')) return false;
    if (peek() == ']') return expect(']') && end();
    for (;;) {
      AnswerItem item;
      if (!object(item)) return false;
      items.push_back(item);
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      return expect(']') && end();
    }
  }

 private:
  const std::string& s_;
  size_t pos_ = 0;

  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }

  bool fail(const std::string& what) {
    if (error.empty()) error = what + " at byte " + std::to_string(pos_);
    return false;
  }

  bool expect(char c) {
    if (peek() != static_cast<unsigned char>(c)) return fail(std::string("expected '") + c + "'");
    ++pos_;
    return true;
  }

  bool end() { return pos_ == s_.size() || fail("bytes after the array"); }

  bool object(AnswerItem& item) {
    if (!expect('{')) return false;
    std::map<std::string, int> seen;
    for (;;) {
      std::string key;
      if (!string(key) || !expect(':')) return false;
      if (++seen[key] > 1) return fail("member \"" + key + "\" twice");
      bool ok;
      if (key == "word") {
        ok = string(item.word);
      } else if (key == "freq") {
        ok = integer(item.freq);
      } else if (key == "distance") {
        ok = integer(item.distance);
      } else {
        return fail("unexpected member \"" + key + "\"");
      }
      if (!ok) return false;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (!expect('}')) return false;
      if (seen.size() != 3) return fail("object without all of word, freq, distance");
      return true;
    }
  }

  static int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(peek());
      if (d < 0) return fail("bad \\u escape");
      value = value * 16 + static_cast<unsigned>(d);
      ++pos_;
    }
    return true;
  }

  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // One UTF-8 sequence of two to four bytes, shortest form, no surrogate.
  bool utf8(std::string& out) {
    const int lead = peek();
    int extra;
    unsigned cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = static_cast<unsigned>(lead & 0x1F);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = static_cast<unsigned>(lead & 0x0F);
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = static_cast<unsigned>(lead & 0x07);
    } else {
      return fail("byte that is not UTF-8 in a string");
    }
    const size_t start = pos_++;
    for (int i = 0; i < extra; ++i) {
      const int c = peek();
      if (c < 0x80 || c > 0xBF) return fail("truncated UTF-8 sequence");
      cp = cp << 6 | static_cast<unsigned>(c & 0x3F);
      ++pos_;
    }
    const unsigned minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail("invalid UTF-8 sequence");
    out.append(s_, start, pos_ - start);
    return true;
  }

  bool string(std::string& out) {
    if (!expect('"')) return false;
    for (;;) {
      const int c = peek();
      if (c < 0) return fail("unterminated string");
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("raw control byte in a string");
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      const int e = peek();
      ++pos_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (!expect('\\') || !expect('u') || !hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without low");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          --pos_;
          return fail("unknown escape");
      }
    }
  }

  // A JSON number that is an integer: -?(0|[1-9][0-9]*), no fraction or
  // exponent (the answers hold signed 32-bit integers).
  bool integer(long long& value) {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return fail("expected an integer");
    }
    if (peek() == '.' || peek() == 'e' || peek() == 'E') return fail("number is not an integer");
    if (pos_ - start > 11) return fail("integer beyond 32 bits");
    value = std::stoll(s_.substr(start, pos_ - start));
    return true;
  }
};

}  // namespace

const char* writeScratch(const uint8_t* data, size_t size) {
  if (scratchPath.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nearword-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    require(fd >= 0, "cannot create a scratch file");
    ::close(fd);
    scratchPath = pattern;
    std::atexit(removeScratch);
  }
  std::FILE* f = std::fopen(scratchPath.c_str(), "wb");
  require(f != nullptr, "cannot open the scratch file");
  require(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the scratch file");
  require(std::fclose(f) == 0, "cannot close the scratch file");
  return scratchPath.c_str();
}

std::string parseAnswer(const std::string& line, std::vector<AnswerItem>& items) {
  JsonReader reader(line);
  items.clear();
  if (!reader.answer(items)) return reader.error;
  return "";
}

int osaWithin(const std::string& a, const std::string& b, int cap) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  if (cap < 0) cap = 0;
  const int out = cap + 1;
  if (n - m > cap || m - n > cap) return out;
  // Rows i-2, i-1 and i of the table in turn; cells outside the band read as
  // `out`.
  std::vector<int> rows[3];
  for (auto& r : rows) r.assign(static_cast<size_t>(m) + 1, out);
  for (int j = 0; j <= std::min(m, cap); ++j) rows[0][static_cast<size_t>(j)] = j;
  auto same = [](unsigned char x, unsigned char y) { return x == y && x < 128; };
  int previousMin = 0;  // of row i-1
  for (int i = 1; i <= n; ++i) {
    std::vector<int>& d = rows[i % 3];
    const std::vector<int>& up = rows[(i + 2) % 3];
    const std::vector<int>& up2 = rows[(i + 1) % 3];
    // The band moves right by one per row: cells right of it were never
    // written, and the one cell left of it that is read may hold row i-3's.
    const int lo = std::max(0, i - cap), hi = std::min(m, i + cap);
    if (lo > 0) d[static_cast<size_t>(lo - 1)] = out;
    int rowMin = out;
    for (int j = lo; j <= hi; ++j) {
      if (j == 0) {
        d[0] = i;
        rowMin = i;
        continue;
      }
      const auto x = static_cast<unsigned char>(a[static_cast<size_t>(i - 1)]);
      const auto y = static_cast<unsigned char>(b[static_cast<size_t>(j - 1)]);
      int v = up[static_cast<size_t>(j)] + 1;
      if (d[static_cast<size_t>(j - 1)] + 1 < v) v = d[static_cast<size_t>(j - 1)] + 1;
      if (up[static_cast<size_t>(j - 1)] + (same(x, y) ? 0 : 1) < v)
        v = up[static_cast<size_t>(j - 1)] + (same(x, y) ? 0 : 1);
      if (i > 1 && j > 1 && same(x, static_cast<unsigned char>(b[static_cast<size_t>(j - 2)])) &&
          same(static_cast<unsigned char>(a[static_cast<size_t>(i - 2)]), y))
        v = std::min(v, up2[static_cast<size_t>(j - 2)] + 1);
      d[static_cast<size_t>(j)] = std::min(v, out);
      rowMin = std::min(rowMin, d[static_cast<size_t>(j)]);
    }
    // Every later cell comes from this row or the one before it.
    if (rowMin == out && previousMin == out) return out;
    previousMin = rowMin;
  }
  return rows[n % 3][static_cast<size_t>(m)];
}

std::vector<ScoredWord> scoreWords(const WordList& words, const std::string& query, int cap) {
  // First frequency wins, as when the list is compiled.
  std::map<std::string, int32_t> freq;
  for (const auto& [w, f] : words) freq.emplace(w, f);
  std::vector<ScoredWord> scored;
  for (const auto& [w, f] : freq) scored.push_back({w, f, osaWithin(query, w, cap)});
  return scored;
}

std::vector<std::string> matchesWithin(const std::vector<ScoredWord>& scored, int budget) {
  std::vector<const ScoredWord*> found;
  for (const ScoredWord& s : scored)
    if (budget <= 0 ? s.distance == 0 : s.distance <= budget) found.push_back(&s);
  std::sort(found.begin(), found.end(), [](const ScoredWord* x, const ScoredWord* y) {
    if (x->distance != y->distance) return x->distance < y->distance;
    if (x->freq != y->freq) return x->freq > y->freq;
    return x->word < y->word;
  });
  std::vector<std::string> lines;
  for (const ScoredWord* s : found) lines.push_back(matchLine(s->word.c_str(), s->freq, s->distance));
  return lines;
}

std::vector<std::string> scanMatches(const WordList& words, const std::string& query,
                                     int budget) {
  // No distance exceeds the longer word, so a larger budget changes nothing.
  size_t longest = query.size();
  for (const auto& entry : words) longest = std::max(longest, entry.first.size());
  const int cap = budget <= 0 ? 0 : static_cast<int>(std::min<long long>(budget, longest));
  return matchesWithin(scoreWords(words, query, cap), budget);
}

std::vector<std::string> answerLines(const std::vector<AnswerItem>& items) {
  std::vector<std::string> lines;
  for (const AnswerItem& item : items)
    lines.push_back(item.word + ' ' + std::to_string(item.freq) + ' ' +
                    std::to_string(item.distance));
  return lines;
}

WordList wordsOf(const std::vector<Node>& nodes) {
  WordList words;
  const Node& root = nodes[0];
  if (root.value == 0) return words;
  // Each entry is the start of a group and the word spelled down to it.
  std::vector<std::pair<size_t, std::string>> pending{{root.value, ""}};
  while (!pending.empty()) {
    auto [start, prefix] = pending.back();
    pending.pop_back();
    for (size_t i = start;; ++i) {
      const Node& r = nodes[i];
      if (r.letter == 0) {
        words.emplace_back(prefix, frequencyAt(&r));
        break;
      }
      pending.emplace_back(i + r.value, prefix + static_cast<char>(r.letter));
      if (r.last) break;
    }
  }
  return words;
}
