// The second compiled format: checksum, layout, writer, validating loader and
// dumps. Writer and loader take the fields in the order of the header's
// table in utf8_format.h.
#include "utf8_format.h"

#include "dictionary_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

// --- Checksum ----------------------------------------------------------------

namespace {

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables() {
  CrcTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0u);
    t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}
constexpr CrcTables kCrc = makeCrcTables();

uint32_t crc32cPortable(uint32_t crc, const unsigned char* p, size_t size) {
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    word ^= crc;
    crc = kCrc[7][word & 0xFF] ^ kCrc[6][word >> 8 & 0xFF] ^ kCrc[5][word >> 16 & 0xFF] ^
          kCrc[4][word >> 24 & 0xFF] ^ kCrc[3][word >> 32 & 0xFF] ^ kCrc[2][word >> 40 & 0xFF] ^
          kCrc[1][word >> 48 & 0xFF] ^ kCrc[0][word >> 56];
  }
  for (; size > 0; ++p, --size) crc = (crc >> 8) ^ kCrc[0][(crc ^ *p) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc32cSse42(uint32_t crc, const unsigned char* p,
                                                       size_t size) {
  uint64_t c = crc;
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  auto c32 = static_cast<uint32_t>(c);
  for (; size > 0; ++p, --size) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  if (kHaveSse42) return ~crc32cSse42(crc, p, size);
#endif
  return ~crc32cPortable(crc, p, size);
}

// --- Writing -----------------------------------------------------------------

std::vector<Utf8Node> compileUtf8Words(const std::vector<WordEntry>& words) {
  // Valid UTF-8 sorts in code point order when its bytes are compared, and
  // words that share their first k letters share their first bytes, so the
  // words are sorted once as bytes and every group is a range of them that
  // shares a prefix of `bytes` bytes. A stable sort keeps the first entry of
  // a word first among its repeats; that one gives the frequency.
  std::vector<std::string_view> sorted;
  sorted.reserve(words.size());
  std::vector<int32_t> freqOf;
  {
    std::vector<uint32_t> order(words.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto text = [&](uint32_t i) { return std::string_view(words[i].bytes, words[i].length); };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return text(a) < text(b); });
    for (const uint32_t i : order) {
      if (!sorted.empty() && sorted.back() == text(i)) continue;
      sorted.push_back(text(i));
      freqOf.push_back(words[i].freq);
    }
  }
  struct Task {
    uint32_t lo, hi;  // the words of the group, sorted[lo, hi)
    uint32_t bytes;   // the length of their shared prefix
    size_t parent;    // the record whose child offset points at the group
  };
  std::vector<Utf8Node> records{utf8Record(kRootLetter, true, 0)};
  std::vector<Task> tasks;
  if (!sorted.empty()) tasks.push_back({0, static_cast<uint32_t>(sorted.size()), 0, 0});
  // Breadth-first: the tasks are taken in the order in which they were made.
  for (size_t next = 0; next < tasks.size(); ++next) {
    const Task task = tasks[next];
    const size_t offset = records.size() - task.parent;
    if (records.size() > UINT32_MAX) throw std::runtime_error("Too much nodes.");
    records[task.parent].value = static_cast<uint32_t>(offset);
    uint32_t i = task.lo;
    // Only the first word of a range can end here: the words are unique.
    const bool ends = sorted[i].size() == task.bytes;
    if (ends) ++i;
    while (i < task.hi) {
      char32_t letter = 0;
      const int n = decodeUtf8At(sorted[i].substr(task.bytes), letter);
      const std::string_view prefix = sorted[i].substr(0, task.bytes + static_cast<uint32_t>(n));
      uint32_t j = i + 1;
      while (j < task.hi && sorted[j].substr(0, prefix.size()) == prefix) ++j;
      records.push_back(utf8Record(letter, false, 0));
      tasks.push_back({i, j, static_cast<uint32_t>(prefix.size()), records.size() - 1});
      i = j;
    }
    if (ends)
      records.push_back(utf8Record(0, true, static_cast<uint32_t>(freqOf[task.lo])));
    else
      records.back().head |= uint32_t{1} << kUtf8LastShift;
  }
  if (records.size() > UINT32_MAX) throw std::runtime_error("Too much nodes.");
  return records;
}

namespace {

Utf8Header headerOf(const std::vector<Utf8Node>& records) {
  Utf8Header h{};
  h.zero = 0;
  std::memcpy(h.magic, kUtf8Magic, sizeof h.magic);
  h.version = kUtf8Version;
  h.count = static_cast<uint32_t>(records.size());
  h.words = 0;
  for (const Utf8Node& r : records)
    if (letterOf(r) == 0 && &r != &records[0]) ++h.words;
  h.checksum = crc32c(0, records.data(), records.size() * sizeof(Utf8Node));
  return h;
}

}  // namespace

bool writeUtf8Dictionary(const std::vector<Utf8Node>& records, std::ostream& out) {
  const Utf8Header h = headerOf(records);
  out.write(reinterpret_cast<const char*>(&h), sizeof h);
  out.write(reinterpret_cast<const char*>(records.data()),
            static_cast<std::streamsize>(records.size() * sizeof(Utf8Node)));
  out.flush();
  return static_cast<bool>(out);
}

std::string utf8DictionaryBytes(const std::vector<Utf8Node>& records) {
  std::ostringstream out;
  writeUtf8Dictionary(records, out);
  return out.str();
}

// --- Validating --------------------------------------------------------------

namespace {

std::string at(size_t index, const std::string& what) {
  return "record " + std::to_string(index) + ": " + what;
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string codePoint(uint32_t c) { return "U+" + hex(c, 4); }

// Records checksummed at a time, so that a block is still in the cache when
// the checks read it.
constexpr size_t kBlock = 4096;

}  // namespace

// One forward pass, as validateDictionary's over the first format. Child
// offsets are positive, so every group start has been announced by its
// parent before the pass reaches it; `bytesPlusOne` holds, at a group's
// start, the UTF-8 length of the path above it, plus one. A record that
// lies in no announced group, a group that starts inside another or has two
// parents, and letters out of ascending order are refused: the records then
// form one tree, each met once by a walk, and no path spells more than
// kMaxWordLength bytes.
std::string validateUtf8Dictionary(const Utf8Node* records, size_t n, uint32_t words,
                                   uint32_t checksum) {
  if (n < 1) return "no root record";
  std::vector<uint16_t> bytesPlusOne(n, 0);
  std::string fault;
  const Utf8Node& root = records[0];
  if (root.head != utf8Record(kRootLetter, true, 0).head)
    fault = at(0, "root record has head 0x" + hex(root.head, 8) + ", expected 0x" +
                      hex(utf8Record(kRootLetter, true, 0).head, 8) + " (letter '?', last)");
  else if (root.value != (n > 1 ? 1u : 0u))
    fault = at(0, "root group at " + std::to_string(root.value) + ", expected " +
                      (n > 1 ? "1, right behind the root" : "0 in a dictionary of one record"));
  else if (n > 1)
    bytesPlusOne[1] = 1;

  bool open = false;
  size_t openStart = 0;
  uint32_t depth = 0;       // UTF-8 bytes of the path above the open group
  char32_t previous = 0;    // the group's letter before this record
  uint32_t wordsSeen = 0;
  uint32_t crc = 0;
  for (size_t block = 0; block < n; block += kBlock) {
    const size_t end = std::min(n, block + kBlock);
    crc = crc32c(crc, records + block, (end - block) * sizeof(Utf8Node));
    if (!fault.empty()) continue;  // only the checksum is still wanted
    for (size_t i = std::max<size_t>(block, 1); i < end && fault.empty(); ++i) {
      const Utf8Node r = records[i];
      if (bytesPlusOne[i] != 0) {
        if (open) {
          fault = at(i, "a child group starts inside the group that starts at record " +
                            std::to_string(openStart));
          break;
        }
        open = true;
        openStart = i;
        depth = bytesPlusOne[i] - 1u;
        previous = 0;
      } else if (!open) {
        fault = at(i, "record lies in no sibling group");
        break;
      }
      if ((r.head & kUtf8ReservedMask) != 0) {
        fault = at(i, "head 0x" + hex(r.head, 8) + " has bits 21-30 set");
        break;
      }
      const char32_t letter = letterOf(r);
      if (letter != 0) {
        if (letter > kMaxCodePoint) {
          fault = at(i, "letter 0x" + hex(letter, 6) + " lies above U+10FFFF");
        } else if (letter >= kFirstSurrogate && letter <= kLastSurrogate) {
          fault = at(i, "letter " + codePoint(letter) + " is a surrogate");
        } else if (letter <= previous) {
          fault = at(i, "letter " + codePoint(letter) + " follows " + codePoint(previous) +
                            " in the group that starts at record " + std::to_string(openStart) +
                            " (letters ascend)");
        } else if (r.value == 0) {
          fault = at(i, "letter record with child offset 0");
        } else if (i + r.value >= n) {
          fault = at(i, "child group at " + std::to_string(i + uint64_t{r.value}) +
                            " lies outside the " + std::to_string(n) + " records");
        } else if (depth + utf8Length(letter) > static_cast<uint32_t>(kMaxWordLength)) {
          fault = at(i, "trie path longer than " + std::to_string(kMaxWordLength) +
                            " bytes of UTF-8");
        } else if (bytesPlusOne[i + r.value] != 0) {
          fault = at(i, "child group at " + std::to_string(i + r.value) + " already has a parent");
        } else {
          bytesPlusOne[i + r.value] = static_cast<uint16_t>(depth + utf8Length(letter) + 1);
        }
        previous = letter;
      } else if (!isLast(r)) {
        fault = at(i, "end-of-word record is not the last of its group");
      } else if (r.value > kUtf8MaxFrequency) {
        fault = at(i, "frequency " + std::to_string(r.value) + " is above 2147483647");
      } else {
        ++wordsSeen;
      }
      if (isLast(r)) open = false;
    }
  }
  if (crc != checksum)
    return "the records' CRC-32C is 0x" + hex(crc, 8) + ", the header says 0x" + hex(checksum, 8) +
           " (the file is damaged, or changed while it was read)";
  if (!fault.empty()) return fault;
  // No group is open at the end: the last record lies in the deepest group,
  // and is an end-of-word record (which must be last) or a letter record
  // without children (whose offset would lie outside).
  if (wordsSeen != words)
    return "the records hold " + std::to_string(wordsSeen) + " words, the header says " +
           std::to_string(words);
  return "";
}

bool looksLikeUtf8Dictionary(const char* head, size_t size) {
  return size >= 8 && std::memcmp(head, "\0\0\0\0", 4) == 0 &&
         std::memcmp(head + 4, kUtf8Magic, 4) == 0;
}

// --- Loading -----------------------------------------------------------------

namespace {

// The header's fields, checked in the order of the table: "" or the fault.
std::string checkHeader(const Utf8Header& h) {
  if (h.zero != 0 || std::memcmp(h.magic, kUtf8Magic, 4) != 0) {
    if (h.zero != 0)
      return "starts with record count " + std::to_string(static_cast<int32_t>(h.zero)) +
             ", not with the 0 and \"NWU8\" of a UTF-8 dictionary (a dictionary of the first "
             "format?)";
    return "the magic after the zero word is 0x" + hex(h.magic[0] & 0xFFu, 2) +
           hex(h.magic[1] & 0xFFu, 2) + hex(h.magic[2] & 0xFFu, 2) + hex(h.magic[3] & 0xFFu, 2) +
           ", not \"NWU8\"";
  }
  if (h.version != kUtf8Version)
    return "version " + std::to_string(h.version) + ", but this reader knows version " +
           std::to_string(kUtf8Version);
  if (h.count < 1) return "record count 0 is below 1";
  return "";
}

std::string sizeMismatch(const std::string& size, uint32_t count) {
  return "file is " + size + " bytes, but " + std::to_string(count) + " records need " +
         std::to_string(sizeof(Utf8Header) + uint64_t{count} * sizeof(Utf8Node));
}

std::string prefixOf(const char* path) { return std::string("Invalid dictionary: ") + path + ": "; }

}  // namespace

// Checks the records read into `loaded`'s own memory against the header `h`
// and, when they are sound, moves them into `out`.
bool HeldUtf8Dictionary::holdOwnedIfSound(const char* path, const Utf8Header& h,
                                          HeldUtf8Dictionary& loaded, HeldUtf8Dictionary& out,
                                          std::string& error) {
  std::vector<Utf8Node>& records = loaded.owned();
  if (std::string fault = validateUtf8Dictionary(records.data(), records.size(), h.words, h.checksum);
      !fault.empty()) {
    error = prefixOf(path) + fault;
    return false;
  }
  loaded.holdOwned();
  loaded.setWords(h.words);
  out = std::move(loaded);
  return true;
}

bool HeldUtf8Dictionary::open(const char* path, HeldUtf8Dictionary& out, std::string& error,
                              int& status, bool map) {
  DictionaryFile file;
  if (!openDictionaryFile(path, file, error, status)) return false;
  if (!S_ISREG(file.st.st_mode)) {
    uint32_t zero = 0;
    const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(&zero), sizeof zero);
    if (got != static_cast<ssize_t>(sizeof zero) || zero != 0) {
      error = prefixOf(path) + (got < 0 ? std::string("cannot read the file")
                                : got < 4 ? "file is " + std::to_string(got) +
                                                " bytes, too short for the 24-byte header"
                                          : checkHeader(Utf8Header{zero, {}, 0, 0, 0, 0}));
      return false;
    }
    return readStream(path, file.fd, out, error);
  }
  const auto size = static_cast<uint64_t>(file.st.st_size);
  Utf8Header h{};
  if (size < sizeof h) {
    error = prefixOf(path) + "file is " + std::to_string(size) +
            " bytes, too short for the 24-byte header";
    return false;
  }
  const ssize_t gotHeader = readFully(file.fd, reinterpret_cast<char*>(&h), sizeof h);
  if (gotHeader != static_cast<ssize_t>(sizeof h)) {
    error = prefixOf(path) + (gotHeader < 0 ? "cannot read the file" : kChangedWhileRead);
    return false;
  }
  if (std::string fault = checkHeader(h); !fault.empty()) {
    error = prefixOf(path) + fault;
    return false;
  }
  // Held against the count before anything is mapped or allocated.
  if (size != sizeof h + uint64_t{h.count} * sizeof(Utf8Node)) {
    error = prefixOf(path) + sizeMismatch(std::to_string(size), h.count);
    return false;
  }
  if (!map) {
    // One read into memory of our own, behind the header just read.
    HeldUtf8Dictionary loaded;
    std::vector<Utf8Node>& records = loaded.owned();
    records.resize(h.count);
    const size_t bytes = records.size() * sizeof(Utf8Node);
    const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(records.data()), bytes);
    if (got < 0 || got != static_cast<ssize_t>(bytes) ||
        !unchangedSinceOpen(file, static_cast<off_t>(size))) {
      error = prefixOf(path) + (got < 0 ? "cannot read the file" : kChangedWhileRead);
      return false;
    }
    return holdOwnedIfSound(path, h, loaded, out, error);
  }
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapping == MAP_FAILED) {
    error = prefixOf(path) + "cannot map the file: " + std::strerror(errno);
    return false;
  }
  HeldUtf8Dictionary loaded;
  // The records follow the 24-byte header on a page-aligned mapping.
  loaded.holdMapping(mapping, size, sizeof h, h.count);
  loaded.setWords(h.words);
  std::string fault = validateUtf8Dictionary(loaded.records(), h.count, h.words, h.checksum);
  if (fault.empty() && !unchangedSinceOpen(file, static_cast<off_t>(size))) fault = kChangedWhileRead;
  if (!fault.empty()) {
    error = prefixOf(path) + fault;
    return false;
  }
  out = std::move(loaded);
  return true;
}

bool HeldUtf8Dictionary::readStream(const char* path, int fd, HeldUtf8Dictionary& out,
                                      std::string& error) {
  Utf8Header h{};
  const ssize_t got = readFully(fd, reinterpret_cast<char*>(&h) + 4, sizeof h - 4);
  if (got < 0) {
    error = prefixOf(path) + "cannot read the file";
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof h - 4)) {
    error = prefixOf(path) + "file is " + std::to_string(4 + got) +
            " bytes, too short for the 24-byte header";
    return false;
  }
  if (std::string fault = checkHeader(h); !fault.empty()) {
    error = prefixOf(path) + fault;
    return false;
  }
  HeldUtf8Dictionary loaded;
  std::vector<Utf8Node>& records = loaded.owned();
  const size_t wanted = h.count;
  size_t have = 0;  // bytes
  switch (readRecordsInBlocks(fd, wanted, records, have)) {
    case StreamEnd::kFailed:
      error = prefixOf(path) + "cannot read the file";
      return false;
    case StreamEnd::kTooLong:
      error = prefixOf(path) +
              sizeMismatch("more than " + std::to_string(sizeof h + wanted * sizeof(Utf8Node)),
                           h.count);
      return false;
    case StreamEnd::kEnded: break;
  }
  if (have != wanted * sizeof(Utf8Node)) {
    error = prefixOf(path) + sizeMismatch(std::to_string(sizeof h + have), h.count);
    return false;
  }
  return holdOwnedIfSound(path, h, loaded, out, error);
}

bool openAnyDictionary(const char* path, AnyDictionary& out, std::string& error, int& status,
                       bool map) {
  DictionaryFile file;
  if (!openDictionaryFile(path, file, error, status)) return false;
  if (S_ISREG(file.st.st_mode)) {
    char head[8];
    const ssize_t got = ::pread(file.fd, head, sizeof head, 0);
    if (got == static_cast<ssize_t>(sizeof head) && looksLikeUtf8Dictionary(head, sizeof head)) {
      out.utf8 = true;
      return HeldUtf8Dictionary::open(path, out.letters, error, status, map);
    }
    out.utf8 = false;
    return HeldDictionary::open(path, out.bytes, error, status, map);
  }
  // A pipe is read once: its first word says which reader takes the rest.
  int32_t count = 0;
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(&count), sizeof count);
  if (got < 0) {
    error = prefixOf(path) + "cannot read the file";
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof count)) {
    error = prefixOf(path) + "file is " + std::to_string(got) +
            " bytes, too short for the 4-byte record count";
    return false;
  }
  out.utf8 = count == 0;
  if (out.utf8) return HeldUtf8Dictionary::readStream(path, file.fd, out.letters, error);
  return HeldDictionary::readStream(path, file.fd, count, out.bytes, error);
}

// --- Graph dumps -------------------------------------------------------------

namespace {

void writeLabelLetter(std::ostream& out, char32_t letter) {
  if (letter == '"' || letter == '\\') out << '\\';
  char bytes[4];
  out.write(bytes, encodeUtf8(letter, bytes));
}

}  // namespace

void writeUtf8ArrayGraph(const Utf8Node* records, size_t count, std::ostream& out) {
  out << "digraph G {\n";
  for (size_t i = 0; i < count; ++i) {
    const Utf8Node& r = records[i];
    if (letterOf(r) == 0) {
      out << i << " [color=red label=" << frequencyOf(r) << "];\n";
      continue;
    }
    out << i << " [label=\"\"];\n";
    // As for the first format, a root without words shows an edge to itself.
    for (size_t j = i + r.value; j < count; ++j) {
      out << i << " -> " << j << " [label=\"";
      if (letterOf(records[j]) == 0)
        out << '$';
      else
        writeLabelLetter(out, letterOf(records[j]));
      out << "\"];\n";
      if (isLast(records[j])) break;
    }
  }
  out << "}\n";
}

void writeUtf8TrieGraph(const Utf8Node* records, size_t count, std::ostream& out) {
  // printDictionary_ numbers a chain's letter nodes first, in order, then
  // the subtrees of the chain from its last node to its first, each from the
  // next free number. A stack of groups, pushed in chain order, pops them in
  // that order.
  out << "digraph G {\n0 -> 0 [label=\"?\"];\n";
  struct Pending {
    size_t group;
    uint64_t parent;
  };
  std::vector<Pending> stack;
  if (count > 1 && records[0].value != 0) stack.push_back({records[0].value, 0});
  uint64_t next = 1;
  std::vector<Pending> children;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    children.clear();
    for (size_t j = p.group; j < count; ++j) {
      const Utf8Node& r = records[j];
      if (letterOf(r) == 0) {
        out << p.parent << " [color=\"red\" ]; \n";
      } else {
        out << p.parent << " -> " << next << " [label=\"";
        writeLabelLetter(out, letterOf(r));
        out << "\"];\n";
        children.push_back({j + r.value, next++});
      }
      if (isLast(r)) break;
    }
    stack.insert(stack.end(), children.begin(), children.end());
  }
  out << "}\n";
}
