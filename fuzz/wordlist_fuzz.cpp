// Arbitrary bytes as a word list, through both readers:
// - parseDictionary, the library's reader, must build exactly the trie that
//   the token rules give (checked against a plain model of them), and when
//   every word fits the format, compileTrie's array must pass the validator;
// - the compile tool, with and without --clamp, must either refuse the list
//   with status 2, leaving DICT as it was and no file beside it, or write a
//   DICT that the validating loader accepts, holding exactly the words the
//   model keeps, each found at distance 0 with its frequency.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "reader.h"
#include "search.h"

namespace {

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class FreqRead { Ok, Missing, NotNumber, OutOfRange };

struct Pair {
  std::string token;  // every byte of the word token
  FreqRead read;
  long long freq;  // when read is Ok or OutOfRange; saturated far beyond 32 bits
};

// The pairs of a word list up to and including the first one without digits
// where its frequency should be: tokens split at whitespace, then an optional
// sign and the digits that follow, wherever the next token then begins. A
// frequency outside the 32-bit range is marked; the readers differ on it.
std::vector<Pair> scanPairs(const std::string& text, size_t p) {
  std::vector<Pair> pairs;
  const size_t n = text.size();
  for (;;) {
    while (p < n && isSpace(static_cast<unsigned char>(text[p]))) ++p;
    if (p == n) return pairs;
    const size_t start = p;
    while (p < n && !isSpace(static_cast<unsigned char>(text[p]))) ++p;
    Pair pair{text.substr(start, p - start), FreqRead::Ok, 0};
    while (p < n && isSpace(static_cast<unsigned char>(text[p]))) ++p;
    if (p == n) {
      pair.read = FreqRead::Missing;
      pairs.push_back(pair);
      return pairs;
    }
    const bool negative = text[p] == '-';
    if (text[p] == '-' || text[p] == '+') ++p;
    const size_t digits = p;
    long long value = 0;
    for (; p < n && text[p] >= '0' && text[p] <= '9'; ++p)
      if (value < (1LL << 40)) value = value * 10 + (text[p] - '0');
    if (p == digits) {
      pair.read = FreqRead::NotNumber;
      pairs.push_back(pair);
      return pairs;
    }
    pair.freq = negative ? -value : value;
    if (pair.freq > INT32_MAX || pair.freq < INT32_MIN) pair.read = FreqRead::OutOfRange;
    pairs.push_back(pair);
  }
}

// parseDictionary's trie: each word up to its first zero byte, first
// frequency kept; the pair whose frequency cannot be read is stored with 0
// and ends the list.
std::map<std::string, int32_t> libraryModel(const std::vector<Pair>& pairs) {
  std::map<std::string, int32_t> words;
  for (const Pair& p : pairs) {
    const std::string word = p.token.substr(0, p.token.find('\0'));
    words.emplace(word, p.read == FreqRead::Ok ? static_cast<int32_t>(p.freq) : 0);
    if (p.read != FreqRead::Ok) break;
  }
  return words;
}

// The compile tool's dictionary, or false when it must refuse the list. The
// first entry of a word decides: a frequency that cannot be read refuses the
// list, one out of range refuses it too without --clamp, a word the format
// cannot hold is skipped; a later entry of a word is a duplicate and nothing
// else, unless its frequency cannot be read at all.
bool toolModel(const std::vector<Pair>& pairs, bool clamp, std::map<std::string, int32_t>& words) {
  std::set<std::string> seen;
  for (const Pair& p : pairs) {
    if (p.read == FreqRead::Missing || p.read == FreqRead::NotNumber) return false;
    if (!seen.insert(p.token).second) continue;
    long long f = p.freq;
    if (p.read == FreqRead::OutOfRange) {
      if (!clamp) return false;
      if (f > 0) f = INT32_MAX;
    }
    bool storable = f >= 0 && p.token.size() <= static_cast<size_t>(kMaxWordLength);
    for (char c : p.token) storable = storable && c != 0 && static_cast<unsigned char>(c) < 0x80;
    if (storable) words.emplace(p.token, static_cast<int32_t>(f));
  }
  return true;
}

// The words of a pointer trie, without recursion (a word may be a megabyte).
std::map<std::string, int32_t> trieWords(const TrieNode* root) {
  std::map<std::string, int32_t> words;
  std::vector<std::pair<const TrieNode*, std::string>> pending;
  if (root->child != nullptr) pending.emplace_back(root->child, "");
  while (!pending.empty()) {
    auto [t, prefix] = pending.back();
    pending.pop_back();
    if (t->sibling != nullptr) pending.emplace_back(t->sibling, prefix);
    if (t->letter == 0) {
      require(t->child == nullptr, "end-of-word node with children");
      require(words.emplace(prefix, t->freq).second, "word stored twice: " + prefix);
    } else {
      require(t->child != nullptr, "letter node without children");
      pending.emplace_back(t->child, prefix + t->letter);
    }
  }
  return words;
}

void checkLibraryReader(const char* listPath, const std::vector<Pair>& pairs) {
  TrieNode* root = parseDictionary(listPath);
  const auto words = trieWords(root);
  require(words == libraryModel(pairs), "parseDictionary's trie differs from the token rules");
  bool fits = true;
  size_t longest = 0;
  for (const auto& [w, f] : words) {
    for (char c : w) fits = fits && static_cast<unsigned char>(c) < 0x80;
    fits = fits && f >= 0;
    if (w.size() > longest) longest = w.size();
  }
  if (fits) {
    const std::vector<Node> nodes = compileTrie(root);
    const LoadResult fault = validateDictionary(nodes);
    require(!fault == (longest <= static_cast<size_t>(kMaxWordLength)),
            "validator on a compiled trie with a word of " + std::to_string(longest) +
                " letters: " + (fault ? fault->detail : "accepted"));
    if (!fault) {
      WordList got = wordsOf(nodes);
      require(std::map<std::string, int32_t>(got.begin(), got.end()) == words,
              "compiled array holds other words than its trie");
    }
  }
  freeTrie(root);
}

std::string scratchFolder() {
  static std::string dir;
  if (dir.empty()) {
    std::error_code ec;
    // fsync is free on tmpfs, and the tool syncs every DICT it writes.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "nearword-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder");
    dir = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return dir;
}

std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void checkCompileTool(const std::string& text, const std::vector<Pair>& allPairs, bool clamp) {
  const std::string dir = scratchFolder();
  const std::string list = dir + "/list.txt";
  const std::string dict = dir + "/dict.bin";
  writeFile(list, text);
  const std::string old = "the old DICT";
  writeFile(dict, old);

  std::map<std::string, int32_t> expected;
  const bool accept = toolModel(allPairs, clamp, expected);
  std::ostringstream out, err;
  std::vector<std::string> args;
  if (clamp) args.push_back("--clamp");
  args.push_back(list);
  args.push_back(dict);
  const int status = runCompile(args, out, err);
  require(folderEntries(dir) == std::vector<std::string>{"dict.bin", "list.txt"},
          "files left beside DICT");
  if (!accept) {
    require(status == kExitBadWordList,
            "refused list with status " + std::to_string(status) + ": " + err.str());
    require(readFile(dict) == old, "DICT changed by a refused list");
    return;
  }
  require(status == 0, "compile refused a list the model keeps: " + err.str());
  std::vector<Node> nodes;
  std::string error;
  int loadStatus = 0;
  require(tryLoadDictionary(dict.c_str(), nodes, error, loadStatus),
          "compiled DICT does not load: " + error);
  const WordList stored = wordsOf(nodes);
  require(std::map<std::string, int32_t>(stored.begin(), stored.end()) == expected,
          "compiled DICT holds other words than the list");
  require(countWords(nodes) == static_cast<long>(expected.size()), "countWords is off");
  for (const auto& [w, f] : expected) {
    const auto found = searchLines(levenstein, nodes, w, 0);
    require(found == std::vector<std::string>{matchLine(w.c_str(), f, 0)},
            "stored word not found at distance 0 with its frequency: " + w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* listPath = writeScratch(data, size);
  // Both readers pass over a UTF-8 byte-order mark at the start.
  const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const std::vector<Pair> pairs = scanPairs(text, start);
  checkLibraryReader(listPath, pairs);
  checkCompileTool(text, pairs, false);
  checkCompileTool(text, pairs, true);
  return 0;
}
