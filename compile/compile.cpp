// The compile tool: argument parsing, the checking word-list reader, and the
// write-beside-then-rename output.
#include "compile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#ifndef NEARWORD_VERSION
#define NEARWORD_VERSION "unknown"
#endif

namespace {

constexpr const char* kProgram = "nearword-compile";

constexpr const char* kUsage =
    "Usage: nearword-compile [--strict] [--clamp] [--dot-trie FILE] [--dot-array FILE] WORDLIST "
    "DICT\n"
    "       nearword-compile --dump-array DICT FILE\n"
    "       nearword-compile --help | --version\n"
    "Compiles WORDLIST (whitespace-separated word and frequency pairs) into DICT,\n"
    "the compiled dictionary that nearword loads.\n"
    "  --strict          refuse the list if any word would be skipped\n"
    "  --clamp           store frequencies above 2147483647 as 2147483647\n"
    "  --dot-trie FILE   also write the word trie as a Graphviz graph\n"
    "  --dot-array FILE  also write the compiled records as a Graphviz graph\n"
    "  --dump-array DICT FILE\n"
    "                    write the records of an existing DICT as a Graphviz graph\n"
    "Exit status: 0 done, 1 usage, 2 bad word list, 3 invalid DICT, 4 write failed,\n"
    "5 too many nodes, 255 file not found.\n";

// Byte classes of the reader. Whitespace is that of formatted input in the
// C locale.
enum : uint8_t { kWhitespace = 1, kHighByte = 2, kZeroByte = 4 };

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] = kWhitespace;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kHighByte;
  classes[0] = kZeroByte;
  return classes;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

inline uint8_t byteClass(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// A token as it appears in a message: quoted, control bytes and quotes
// escaped, bytes of 128 and more left as they are (UTF-8 shows as text), cut
// after 40 bytes.
std::string printable(const char* begin, const char* end) {
  static const char kHex[] = "0123456789abcdef";
  constexpr size_t kShown = 40;
  std::string s = "\"";
  const size_t n = static_cast<size_t>(end - begin);
  for (size_t i = 0; i < n && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(begin[i]);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      s += "\\x";
      s += kHex[c >> 4];
      s += kHex[c & 0xF];
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  if (n > kShown) s += "... (" + std::to_string(n) + " bytes)";
  return s;
}

const char* endOfToken(const char* p, const char* end) {
  while (p < end && !(byteClass(*p) & kWhitespace)) ++p;
  return p;
}

const char* reasonText(int reason) {
  switch (static_cast<SkipReason>(reason)) {
    case SkipReason::ZeroByte: return "holds a zero byte";
    case SkipReason::HighByte: return "holds a byte of 128 or more";
    case SkipReason::TooLong: return "is longer than 1023 bytes";
    case SkipReason::NegativeFrequency: return "has a negative frequency";
  }
  return "";
}

}  // namespace

long WordListReport::totalSkipped() const {
  long total = 0;
  for (long n : skipped) total += n;
  return total;
}

std::string readWordList(std::string& text, TrieNode* root, bool clamp, WordListReport& report) {
  char* p = text.data();
  char* const end = p + text.size();
  if (text.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  long line = 1;
  auto skipWhitespace = [&] {
    for (; p < end && (byteClass(*p) & kWhitespace); ++p)
      if (*p == '\n') ++line;
  };
  // The words stay in `text` and go into the trie together at the end, as
  // inserting them one by one in list order would put them.
  std::vector<WordEntry> entries;
  for (;;) {
    skipWhitespace();
    if (p == end) {
      insertAll(root, entries);
      return "";
    }
    char* const word = p;
    const long wordLine = line;
    uint8_t seen = 0;
    for (; p < end; ++p) {
      const uint8_t c = byteClass(*p);
      if (c & kWhitespace) break;
      seen |= c;
    }
    char* const wordEnd = p;
    skipWhitespace();
    if (p == end)
      return std::to_string(wordLine) + ": " + printable(word, wordEnd) +
             " has no frequency (the list ends after it)";

    // A formatted integer: an optional sign and as many digits as follow.
    // The value saturates far above the 32-bit range, which is all the range
    // test needs.
    const char* const token = p;
    const long freqLine = line;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* const digits = p;
    uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      if (value < (uint64_t{1} << 40)) value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (p == digits)
      return std::to_string(freqLine) + ": frequency of " + printable(word, wordEnd) +
             " is not a number: " + printable(token, endOfToken(token, end));
    int64_t freq = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    bool clamped = false;
    if (freq > INT32_MAX || freq < INT32_MIN) {
      if (!clamp)
        return std::to_string(freqLine) + ": frequency of " + printable(word, wordEnd) +
               " is outside the 32-bit range: " + printable(token, p) +
               (negative ? "" : " (--clamp stores it as 2147483647)");
      if (!negative) {
        freq = INT32_MAX;
        clamped = true;
      }
    }
    ++report.wordsRead;

    int reason = -1;
    if (seen & kZeroByte)
      reason = static_cast<int>(SkipReason::ZeroByte);
    else if (seen & kHighByte)
      reason = static_cast<int>(SkipReason::HighByte);
    else if (wordEnd - word > kMaxWordLength)
      reason = static_cast<int>(SkipReason::TooLong);
    else if (freq < 0)
      reason = static_cast<int>(SkipReason::NegativeFrequency);
    if (reason >= 0) {
      if (++report.skipped[reason] <= kSkipExamples)
        report.examples[reason].push_back({wordLine, printable(word, wordEnd)});
      continue;
    }
    if (clamped) ++report.clamped;  // only words that are stored count
    entries.push_back({word, static_cast<uint32_t>(wordEnd - word), static_cast<int32_t>(freq)});
    ++report.wordsInserted;
  }
}

long countWords(const std::vector<Node>& nodes) {
  long words = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i].letter != 0) continue;
    ++words;
    if (nodes[i].value == kFrequencyEscape) ++i;  // the escape word is no record
  }
  return words;
}

namespace {

// Reads the whole file. Returns 0, or the exit status after one line on `err`.
int readWholeFile(const std::string& path, std::string& text, std::ostream& err) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    err << "File not found: " << path << '\n';
    return kExitFileNotFound;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  struct stat st {};
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    text.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  // A read error is not the end of the list: a list cut short would compile
  // into a dictionary that silently lacks words.
  if (std::ferror(f)) {
    err << path << ": read error: " << std::strerror(errno) << '\n';
    return kExitBadWordList;
  }
  return 0;
}

// A stream buffer over a file descriptor that keeps the errno of the first
// failed write, so that the message can say why.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    if (error_ != 0) return false;
    for (const char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return true;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// Writes a file through `body` into a temporary beside `path` and renames it
// into place once every write, the flush, the sync and the close have
// succeeded. On any failure the temporary is removed and `path` is left as it
// was; the message goes to `err`.
bool writeReplacing(const std::string& path, const std::function<bool(std::ostream&)>& body,
                    std::ostream& err) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string temp = dir + "." + path.substr(dir.size()) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    err << path << ": cannot create a file beside it: " << std::strerror(errno) << '\n';
    return false;
  }
  // mkstemp makes the file private; a dictionary gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);

  auto fail = [&](const char* what, int error) {
    err << path << ": " << what << ": " << std::strerror(error) << '\n';
    std::remove(temp.c_str());
    return false;
  };
  int error = 0;
  {
    FdBuffer buffer(fd);
    std::ostream out(&buffer);
    const bool written = body(out) && out.flush();
    if (!written) error = buffer.error() != 0 ? buffer.error() : EIO;
  }
  if (error != 0) {
    ::close(fd);
    return fail("write failed", error);
  }
  if (::fsync(fd) != 0) {
    error = errno;
    ::close(fd);
    return fail("write failed", error);
  }
  if (::close(fd) != 0) return fail("close failed", errno);
  if (std::rename(temp.c_str(), path.c_str()) != 0)
    return fail("cannot replace it with the new file", errno);
  return true;
}

struct Options {
  bool strict = false;
  bool clamp = false;
  std::string dotTrie;
  std::string dotArray;
  bool dumpArray = false;
  std::vector<std::string> paths;
};

int usageError(std::ostream& err, const std::string& what) {
  err << kProgram << ": " << what << "\nTry 'nearword-compile --help'.\n";
  return kExitUsage;
}

int dumpArray(const std::string& dictPath, const std::string& dotPath, std::ostream& err) {
  std::vector<Node> nodes;
  std::string error;
  int status = 0;
  if (!tryLoadDictionary(dictPath.c_str(), nodes, error, status)) {
    err << error << '\n';
    return status;
  }
  std::fflush(stdout);
  if (!writeReplacing(dotPath, [&](std::ostream& out) {
        printDictionary(nodes, out);
        std::fflush(stdout);
        return static_cast<bool>(out);
      }, err))
    return kExitOutputFailed;
  err << "Array dump of " << dictPath << ": " << nodes.size() << " records, written to " << dotPath
      << '\n';
  return 0;
}

void writeSummary(const WordListReport& report, long stored, std::ostream& err) {
  err << "Words read: " << report.wordsRead << '\n'
      << "Words stored: " << stored << '\n'
      << "Duplicates (first frequency kept): " << report.wordsInserted - stored << '\n'
      << "Words skipped: " << report.totalSkipped() << '\n';
  for (int r = 0; r < kSkipReasons; ++r) {
    if (report.skipped[r] == 0) continue;
    err << "  " << reasonText(r) << ": " << report.skipped[r] << " (";
    for (size_t i = 0; i < report.examples[r].size(); ++i)
      err << (i > 0 ? ", " : "") << "line " << report.examples[r][i].line << ' '
          << report.examples[r][i].word;
    err << (report.skipped[r] > kSkipExamples ? ", ...)" : ")") << '\n';
  }
  err << "Frequencies clamped to 2147483647: " << report.clamped << '\n';
}

int compileList(const Options& o, std::ostream& err) {
  const std::string& listPath = o.paths[0];
  const std::string& dictPath = o.paths[1];
  std::string text;
  if (const int status = readWholeFile(listPath, text, err); status != 0) return status;

  std::unique_ptr<TrieNode, void (*)(TrieNode*)> root(
      new TrieNode{nullptr, nullptr, static_cast<char>(kRootLetter), 0}, freeTrie);
  WordListReport report;
  const std::string fault = readWordList(text, root.get(), o.clamp, report);
  if (!fault.empty()) {
    err << listPath << ':' << fault << "; nothing written\n";
    return kExitBadWordList;
  }
  std::string().swap(text);
  if (o.strict && report.totalSkipped() > 0) {
    int first = -1;
    for (int r = 0; r < kSkipReasons; ++r)
      if (report.skipped[r] > 0 &&
          (first < 0 || report.examples[r][0].line < report.examples[first][0].line))
        first = r;
    const SkippedWord& w = report.examples[first][0];
    err << listPath << ':' << w.line << ": " << w.word << ' ' << reasonText(first)
        << "; --strict refuses the list (" << report.totalSkipped()
        << (report.totalSkipped() == 1 ? " word" : " words")
        << " cannot be stored), nothing written\n";
    return kExitBadWordList;
  }

  std::vector<Node> nodes;
  try {
    nodes = compileTrie(root.get());
  } catch (const std::runtime_error& e) {
    const bool tooMuch = std::strcmp(e.what(), "Too much nodes.") == 0;
    err << listPath << ": " << e.what();
    if (tooMuch) err << " (a child offset would exceed " << kMaxChildOffset << " records)";
    err << "; " << dictPath << " left as it was\n";
    return tooMuch ? kExitTooManyNodes : kExitBadWordList;
  }
  writeSummary(report, countWords(nodes), err);

  // The dumps come first, so that whatever fails, DICT is either the new
  // dictionary with its dumps or the old one untouched.
  if (!o.dotTrie.empty()) {
    if (!writeReplacing(o.dotTrie, [&](std::ostream& out) {
          printDictionary(root.get(), out);
          return static_cast<bool>(out);
        }, err))
      return kExitOutputFailed;
    err << "Trie dump: " << o.dotTrie << '\n';
  }
  if (!o.dotArray.empty()) {
    std::fflush(stdout);
    if (!writeReplacing(o.dotArray, [&](std::ostream& out) {
          printDictionary(nodes, out);
          std::fflush(stdout);
          return static_cast<bool>(out);
        }, err))
      return kExitOutputFailed;
    err << "Array dump: " << o.dotArray << '\n';
  }
  if (!writeReplacing(dictPath, [&](std::ostream& out) { return writeDictionary(nodes, out); },
                      err))
    return kExitOutputFailed;
  err << "Records written: " << nodes.size() << '\n'
      << "Bytes written: " << 4 + 4 * nodes.size() << " (" << dictPath << ")\n";
  return 0;
}

}  // namespace

int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
      o.paths.push_back(a);
    } else if (a == "--") {
      onlyPaths = true;
    } else if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    } else if (a == "--version") {
      out << kProgram << ' ' << NEARWORD_VERSION << '\n';
      return 0;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--clamp") {
      o.clamp = true;
    } else if (a == "--dump-array") {
      o.dumpArray = true;
    } else if (a == "--dot-trie" || a == "--dot-array") {
      if (i + 1 == args.size()) return usageError(err, "option " + a + " needs a FILE");
      (a == "--dot-trie" ? o.dotTrie : o.dotArray) = args[++i];
    } else {
      return usageError(err, "unknown option " + a);
    }
  }
  if (o.dumpArray) {
    if (o.strict || o.clamp || !o.dotTrie.empty() || !o.dotArray.empty())
      return usageError(err, "--dump-array takes no other option");
    if (o.paths.size() != 2)
      return usageError(err, "--dump-array expects DICT and FILE, got " +
                                 std::to_string(o.paths.size()) + " arguments");
    return dumpArray(o.paths[0], o.paths[1], err);
  }
  if (o.paths.size() != 2)
    return usageError(err, "expected WORDLIST and DICT, got " + std::to_string(o.paths.size()) +
                               " arguments");
  return compileList(o, err);
}
