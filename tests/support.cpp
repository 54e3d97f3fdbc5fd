/*
 * Gives the tests their inputs and expected answers. A word list goes two ways: compileWords
 * builds the Node array that searchLines hands to a search function, while bruteForce and
 * BruteForceScan work out the same matches from edit distance alone. Both ways end in matchLine,
 * so answers compare as plain strings, order included. JSON answers go through a strict reader
 * behind parseAnswer, and the tool and dictionary openers are driven over files in a TempDir that
 * vanishes with its object. Environment variables set the random seed, the data directory and
 * whether missing data counts as a failure.
 */
#include "support.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "query.h"
#include "reader.h"
#include "tool.h"

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nearword-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer it is given, so `pattern` holds the real directory
  // name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports file system errors without throwing, which matters because an
  // exception leaving a destructor ends the program.
  std::filesystem::remove_all(dir_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that can't be opened gives "" just as an empty one does; callers that care must tell them
// apart themselves.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Neither the length nor the content of a record is checked, so tests can build malformed
// dictionaries too. The count is the number of entries in `records`.
std::string dictionaryBytes(const std::vector<std::vector<uint8_t>>& records) {
  std::string bytes;
  const auto n = static_cast<uint32_t>(records.size());
  // Shifting writes the count low byte first whatever the host's byte order: 258 records give 02
  // 01 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  for (const auto& r : records)
    for (uint8_t b : r) bytes.push_back(static_cast<char>(b));
  return bytes;
}

std::vector<Node> compileWords(const WordList& words) {
  TrieNode* root = new TrieNode{nullptr, nullptr, '?', 0};
  for (const auto& [w, f] : words) insert(root, w.c_str(), f);
  // The trie is needed only until compileTrie returns; the result is a separate vector, so the
  // tree is freed here.
  std::vector<Node> nodes = compileTrie(root);
  freeTrie(root);
  return nodes;
}

// Fills a table where d[i][j] is the cost of turning the first i bytes of `a` into the first j
// bytes of `b` by insertions, deletions, substitutions and swaps of neighbours. No swapped pair is
// edited again: "ab" to "ba" costs 1, but "ca" to "abc" costs 3.
int osaDistance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  // Bytes of 128 and up match nothing, not even themselves, so a word holding a two-byte UTF-8
  // letter is at distance 2 from itself. BruteForceScan::lines must keep the same rule.
  auto same = [](unsigned char x, unsigned char y) { return x == y && x < 128; };
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const int cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

unsigned testSeed() {
  const char* s = std::getenv("NEARWORD_SEED");
  // The fixed default makes runs repeatable. A value that doesn't start with a number parses as 0.
  return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261218u;
}

// The one text form of a match, such as "cat 5 1" for frequency 5 at distance 1. The reference and
// the tested search both use it, so a change here affects them alike.
std::string matchLine(const char* word, int64_t freq, int distance) {
  std::string line(word);
  line += ' ';
  line += std::to_string(freq);
  line += ' ';
  line += std::to_string(distance);
  return line;
}

std::vector<std::string> bruteForce(const WordList& words, const std::string& query, int budget) {
  // First frequency wins, as when the list is compiled.
  std::map<std::string, int32_t> freq;
  for (const auto& [w, f] : words) freq.emplace(w, f);
  std::vector<std::tuple<int, int32_t, std::string>> found;
  for (const auto& [w, f] : freq) {
    const int d = osaDistance(query, w);
    // A zero or negative budget accepts exact matches only.
    if (budget <= 0 ? d == 0 : d <= budget) found.emplace_back(d, f, w);
  }
  // Nearest first, then the higher frequency, then byte order of the word. Words are unique here,
  // so the order is total and the expected lines are fully determined.
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) < std::get<0>(y);
    if (std::get<1>(x) != std::get<1>(y)) return std::get<1>(x) > std::get<1>(y);
    return std::get<2>(x) < std::get<2>(y);
  });
  std::vector<std::string> lines;
  for (const auto& [d, f, w] : found) lines.push_back(matchLine(w.c_str(), f, d));
  return lines;
}

// Passing through the map drops repeated words, keeping the first frequency, and leaves words_
// sorted. The prefix reuse in lines() depends on that order. The longest word sets how many table
// rows a query can need.
BruteForceScan::BruteForceScan(const WordList& words) {
  std::map<std::string, int32_t> freq;
  for (const auto& [w, f] : words) freq.emplace(w, f);
  words_.assign(freq.begin(), freq.end());
  for (const auto& [w, f] : words_) maxLength_ = std::max(maxLength_, w.size());
}

// Must return what bruteForce returns for the same words. The table is a member reused between
// calls, so one object can't serve two calls at once.
std::vector<std::string> BruteForceScan::lines(const std::string& query, int budget) {
  const int limit = budget < 0 ? 0 : budget;
  const size_t m = query.size();
  const size_t stride = m + 1;
  auto same = [](unsigned char x, unsigned char y) { return x == y && x < 128; };
  // Rows over the word's letters, columns over the query's bytes. Row i
  // depends on the word's first i letters only, so the words, in sorted
  // order, reuse the rows of the prefix they share with the last word
  // computed. A row whose every cell exceeds the limit ends the word: later
  // cells come from it plus edits, or from the row before by a
  // transposition, which costs no less than the substitution into this row.
  table_.resize((maxLength_ + 1) * stride);
  rowBest_.resize(maxLength_ + 1);
  // Taken after the resize, which may move the storage.
  int* d = table_.data();
  for (size_t j = 0; j <= m; ++j) d[j] = static_cast<int>(j);
  rowBest_[0] = 0;
  const std::string* last = nullptr;  // the word whose rows the table holds
  // Starting at 1 discards rows left by an earlier query, whose letters and row width may differ;
  // only row 0 is valid now.
  size_t rows = 1;                    // rows 0..rows-1 are that word's
  // Holds pointers into words_, which stays unchanged for the whole call.
  std::vector<std::tuple<int, int32_t, const std::string*>> found;
  for (const auto& [w, f] : words_) {
    const size_t n = w.size();
    // The distance is at least the difference in length: 3 letters against 6 can't fit a limit of
    // 2. Skipping leaves `last` and `rows` alone, so they still describe the table.
    if ((n > m ? n - m : m - n) > static_cast<size_t>(limit)) continue;
    size_t common = 0;
    if (last != nullptr)
      while (common < n && common < last->size() && (*last)[common] == w[common]) ++common;
    // The minimum matters when the last word was cut short: it may share 4 letters with this one
    // yet have only rows 0 to 2 filled. For "cart" after a complete "car", rows 0 to 3 are kept
    // and only row 4 is computed.
    rows = std::min(rows, common + 1);
    last = &w;
    bool within = true;
    // A shared prefix that already went over the limit rules out this word as well, without
    // computing a row.
    for (size_t i = 1; i < rows && within; ++i) within = rowBest_[i] <= limit;
    for (size_t i = rows; i <= n && within; ++i) {
      int* row = d + i * stride;
      const int* up = row - stride;
      row[0] = static_cast<int>(i);
      int best = row[0];
      for (size_t j = 1; j <= m; ++j) {
        const int cost = same(w[i - 1], query[j - 1]) ? 0 : 1;
        int v = std::min({up[j] + 1, row[j - 1] + 1, up[j - 1] + cost});
        // The swap reads two rows up, which exists only from row 2 on, hence the test of `i`
        // first.
        if (i > 1 && j > 1 && same(w[i - 1], query[j - 2]) && same(w[i - 2], query[j - 1]))
          v = std::min(v, (up - stride)[j - 2] + 1);
        row[j] = v;
        best = std::min(best, v);
      }
      rowBest_[i] = best;
      // The row that breaks the limit is counted too, so the next word sharing this prefix finds
      // its rowBest_ and stops at once.
      rows = i + 1;
      within = best <= limit;
    }
    if (!within) continue;
    const int dist = d[n * stride + m];
    // A row's best cell can be within the limit while its last cell, the actual distance, is not.
    if (dist <= limit) found.emplace_back(dist, f, &w);
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) < std::get<0>(y);
    if (std::get<1>(x) != std::get<1>(y)) return std::get<1>(x) > std::get<1>(y);
    return *std::get<2>(x) < *std::get<2>(y);
  });
  std::vector<std::string> lines;
  for (const auto& [dist, f, w] : found) lines.push_back(matchLine(w->c_str(), f, dist));
  return lines;
}

// Keeps the order in which the search returned its results, so ordering is tested as well.
std::vector<std::string> searchLines(SearchFunction search, const std::vector<Node>& nodes,
                                     const std::string& query, int budget) {
  std::vector<ResultItem*> results;
  search(query.c_str(), nodes.data(), budget, results);
  std::vector<std::string> lines;
  for (ResultItem* item : results) {
    // An item carries the budget left over, not the distance: budget 2 with 1 remaining means
    // distance 1. The line is built before the item is deleted, since this function owns the
    // results.
    lines.push_back(matchLine(item->word, item->freq, budget - item->remaining));
    delete item;
  }
  return lines;
}

namespace {

// A strict reader for the JSON grammar (RFC 8259), building only what an
// answer line needs to be compared.
class JsonReader {
 public:
  // Keeps a reference, so the text must outlive the reader.
  explicit JsonReader(const std::string& text) : s_(text) {}

  std::string error;

  // Whitespace between tokens is not skipped: "[ ]" fails at byte 1, where '{' is expected. Items
  // read before a failure stay in the vector.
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

  // The unsigned cast keeps bytes of 128 and up positive, so -1 can only mean the end of the text.
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }

  // Keeps only the first message, as that one names the real cause. It records pos_ as it stands,
  // so callers must fail before moving past the offending byte.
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

  // Members may come in any order, but each exactly once.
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
      // Unknown and repeated names have been refused by now, so three names seen means all three
      // are present.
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

  // Expects a code point up to 0x10FFFF that is no surrogate, which string() ensures. U+00E9
  // becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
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
    // C0 and C1 could only start overlong forms, and F5 upwards would exceed 0x10FFFF, so none of
    // them is accepted as a lead byte.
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
      // Also catches the end of the text, where peek() gives -1.
      if (c < 0x80 || c > 0xBF) return fail("truncated UTF-8 sequence");
      cp = cp << 6 | static_cast<unsigned>(c & 0x3F);
      ++pos_;
    }
    const unsigned minimum[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by the number of continuation bytes: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes require, and is refused as overlong.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return fail("invalid UTF-8 sequence");
    out.append(s_, start, pos_ - start);
    return true;
  }

  // Appends to `out` without clearing it, so callers pass an empty string.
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
        // Steps back so that the error names the byte after the backslash.
        default: --pos_; return fail("unknown escape");
      }
    }
  }

  // A JSON number that is an integer: -?(0|[1-9][0-9]*), no fraction or
  // exponent (the answers hold signed 32-bit integers).
  bool integer(long long& value) {
    const size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      // A leading zero must stand alone: in "01" the reading stops after the 0, and the caller
      // then fails on the 1.
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return fail("expected an integer");
    }
    if (peek() == '.' || peek() == 'e' || peek() == 'E') return fail("number is not an integer");
    // Eleven characters is the length of -2147483648; the cap also keeps std::stoll from
    // overflowing and throwing.
    if (pos_ - start > 11) return fail("integer beyond 32 bits");
    value = std::stoll(s_.substr(start, pos_ - start));
    return true;
  }
};

}  // namespace

// Returns "" on success, otherwise the first error with its byte offset. Old contents of `items`
// are dropped first.
std::string parseAnswer(const std::string& line, std::vector<AnswerItem>& items) {
  JsonReader reader(line);
  items.clear();
  if (!reader.answer(items)) return reader.error;
  return "";
}

// An argument starting with '@' names a file in `dir`: "@words.txt" becomes the directory prefix
// plus "words.txt".
ToolRun runCompileTool(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string prefix = dir.path("");
  std::vector<std::string> real;
  for (const std::string& a : args) real.push_back(a.rfind('@', 0) == 0 ? prefix + a.substr(1) : a);
  std::ostringstream out, err;
  // Catches text the tool prints straight to the process's stdout; it is appended after whatever
  // went to `out`.
  testing::internal::CaptureStdout();
  const int status = runCompile(real, out, err);
  const std::string stdoutText = testing::internal::GetCapturedStdout();
  auto strip = [&](std::string s) {
    // Removing the random directory name lets tests compare against fixed text. The loop ends only
    // because the prefix isn't empty.
    for (size_t at; (at = s.find(prefix)) != std::string::npos;) s.erase(at, prefix.size());
    return s;
  };
  return {status, strip(out.str() + stdoutText), strip(err.str())};
}

int runQueriesOver(const std::vector<Node>& nodes, std::FILE* in, std::FILE* out) {
  // The file's bytes as whole records: the count word, then the records.
  std::vector<Node> file(nodes.size() + 1);
  const auto count = static_cast<int32_t>(nodes.size());
  std::memcpy(file.data(), &count, sizeof count);
  std::copy(nodes.begin(), nodes.end(), file.begin() + 1);
  const nearword::Dictionary dictionary = nearword::Dictionary::fromBuffer(
      std::string_view(reinterpret_cast<const char*>(file.data()), file.size() * sizeof(Node)));
  return runQueries(dictionary, in, out);
}

// Opens the same bytes as a file, mapped, from a buffer and through a pipe, and expects one
// refusal from all of them. `pipeMessage`, when not null, replaces the expected text for the pipe
// alone. The result is the plain file's message without its prefix, or "" if it opened.
std::string refusalOfEveryDoor(const std::string& bytes, const char* pipeMessage) {
  TempDir dir;
  const std::string path = dir.path("dict.bin");
  writeFile(path, bytes);
  // "" or the message after the prefix, and the kind InvalidDictionary.
  auto verdict = [&](const std::function<nearword::Dictionary()>& open) -> std::string {
    try {
      open();
      return "";
    } catch (const nearword::Error& e) {
      EXPECT_EQ(e.kind(), nearword::ErrorKind::InvalidDictionary) << e.what();
      const std::string message = e.what();
      const std::string prefix = "Invalid dictionary: " + path + ": ";
      EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
      // The min keeps substr from throwing when the message is shorter than the prefix.
      return message.substr(std::min(prefix.size(), message.size()));
    }
  };
  const std::string read = verdict([&] { return nearword::Dictionary::open(path); });
  EXPECT_EQ(verdict([&] { return nearword::Dictionary::open(path, {.map = true}); }), read);
  EXPECT_EQ(verdict([&] { return nearword::Dictionary::fromBuffer(bytes, path); }), read);
  // The same path read as a pipe: a FIFO at `path` fed the bytes.
  const std::string file = dir.path("dict.file");
  // mkfifo needs the name to be free, and the pipe must sit at the same path because the messages
  // contain it.
  std::rename(path.c_str(), file.c_str());
  EXPECT_EQ(
      std::system(("mkfifo '" + path + "' && (cat '" + file + "' > '" + path + "' &)").c_str()), 0);
  EXPECT_EQ(verdict([&] { return nearword::Dictionary::open(path); }),
            pipeMessage != nullptr ? pipeMessage : read)
      << "through a pipe";
  return read;
}

std::string dataDir() {
  const char* data = std::getenv("NEARWORD_DATA");
  // An empty variable counts as unset.
  return data != nullptr && *data != '\0' ? data : NEARWORD_DATA_DEFAULT;
}

// True tells the caller to skip what needs the file. When CI is exactly "true" the absence is also
// recorded as a test failure, so a skip can't pass unnoticed there.
bool dataMissing(const std::string& path) {
  if (std::ifstream(path).good()) return false;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true")
    ADD_FAILURE() << path
                  << " is missing, and CI needs it (set NEARWORD_DATA, or run bench/fetch-data)";
  return true;
}
