// Loading and checking the compiled dictionary.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "dictionary_file.h"

namespace {

std::string at(size_t index, const std::string& what) {
  return "record " + std::to_string(index) + ": " + what;
}

}  // namespace

// One forward pass. Every child offset is positive, so a group always lies
// behind each record that points at it: by the time the pass reaches a record,
// every group start at or before it has been announced by its parents. The
// pass therefore knows, at each index, whether it is inside a group that some
// record points at (`open`), and the depth of that group. Escape words are
// recognised from the end-of-word record in front of them, as a reader does.
// Every reachable group must have exactly one parent, start outside any other
// group and hold each letter once: the reachable records then form a tree, so
// a walk meets each of them at most once. Without this a small file whose
// groups are shared by several parents would hold exponentially many paths,
// and a query would never end.
std::string validateDictionary(const std::vector<Node>& nodes) {
  return validateDictionary(nodes.data(), nodes.size());
}

std::string validateDictionary(const Node* nodes, size_t n, size_t* words) {
  if (n < 1) return "no root record";
  size_t endsOfWords = 0;
  // depthPlusOne[i] != 0: a group starts at i whose records have depth
  // depthPlusOne[i] - 1. Depths stay below kMaxWordLength + 1, so 16 bits do.
  std::vector<uint16_t> depthPlusOne(n, 0);

  const uint32_t rootGroup = valueOf(&nodes[0]);
  if (rootGroup != 0) {
    if (rootGroup >= n)
      return at(0, "root group at " + std::to_string(rootGroup) + " lies outside the " +
                       std::to_string(n) + " records");
    depthPlusOne[rootGroup] = 1;
  }

  bool open = false;     // inside a group that some record points at
  size_t openStart = 0;  // where that group started
  int runDepth = 0;      // depth + 1 of that group, 0 when unreachable
  uint64_t seen[2] = {0, 0};  // letters met so far in that group
  for (size_t i = 1; i < n; ++i) {
    const uint32_t r = recordWord(&nodes[i]);
    const unsigned letter = letterOf(r);
    if (depthPlusOne[i] != 0) {
      if (open)
        return at(i, "a child group starts inside the group that starts at record " +
                         std::to_string(openStart));
      openStart = i;
      open = true;
      runDepth = depthPlusOne[i];
      seen[0] = seen[1] = 0;
    }
    if (letter != 0 && runDepth != 0) {
      uint64_t& word = seen[letter >> 6];
      const uint64_t bit = uint64_t{1} << (letter & 63);
      if (word & bit)
        return at(i, "letter " + std::to_string(letter) +
                         " appears twice in the group that starts at record " +
                         std::to_string(openStart));
      word |= bit;
    }
    if (letter != 0) {
      if (valueOf(r) == 0) return at(i, "letter record with child offset 0");
      const size_t start = i + valueOf(r);
      if (start >= n)
        return at(i, "child group at " + std::to_string(start) + " lies outside the " +
                         std::to_string(n) + " records");
      if (runDepth != 0) {
        // A letter at depth d is the (d+1)-th letter of every word below it.
        if (runDepth > kMaxWordLength)
          return at(i, "trie path deeper than " + std::to_string(kMaxWordLength) + " letters");
        if (depthPlusOne[start] != 0)
          return at(i, "child group at " + std::to_string(start) + " already has a parent");
        depthPlusOne[start] = static_cast<uint16_t>(runDepth + 1);
      }
    } else {
      if (!isLast(r)) return at(i, "end-of-word record is not the last of its group");
      ++endsOfWords;
      if (valueOf(r) == kFrequencyEscape) {
        if (i + 1 >= n) return at(i, "frequency escape without its escape word");
        if (frequencyAt(&nodes[i]) < 0) return at(i + 1, "escape word holds a negative frequency");
        if (depthPlusOne[i + 1] != 0) return at(i + 1, "a child group starts at an escape word");
        ++i;  // the escape word is no record; the group ended at i
      }
    }
    if (isLast(r)) {
      open = false;
      runDepth = 0;
    }
  }
  if (open)
    return "sibling group starting at record " + std::to_string(openStart) +
           " runs past the end of the array";
  if (words != nullptr) *words = endsOfWords;
  return "";
}

DictionaryFile::~DictionaryFile() {
  if (fd >= 0) ::close(fd);
}

bool openDictionaryFile(const char* path, DictionaryFile& file, std::string& error, int& status) {
  file.fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file.fd < 0 || ::fstat(file.fd, &file.st) != 0 || S_ISDIR(file.st.st_mode)) {
    error = std::string("File not found: ") + path;
    status = kExitFileNotFound;
    return false;
  }
  status = kExitInvalidDictionary;
  return true;
}

bool unchangedSinceOpen(const DictionaryFile& file, off_t end) {
  struct stat now {};
  if (::fstat(file.fd, &now) != 0) return false;
  char extra;
  return now.st_size == file.st.st_size && now.st_mtim.tv_sec == file.st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == file.st.st_mtim.tv_nsec && ::pread(file.fd, &extra, 1, end) == 0;
}

ssize_t readFully(int fd, char* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

namespace {

std::string sizeMismatch(const std::string& size, int32_t count, int64_t expected) {
  return "file is " + size + " bytes, but " + std::to_string(count) + " records need " +
         std::to_string(expected);
}

// The records of a regular file, whose size is known: one block read, after
// the size has been held against the count, and then the check that nobody
// wrote into the file meanwhile.
std::string readRecordsOfFile(const DictionaryFile& file, int32_t count, std::vector<Node>& loaded) {
  const int64_t size = file.st.st_size;
  const int64_t expected = 4 + 4 * static_cast<int64_t>(count);
  if (size != expected) return sizeMismatch(std::to_string(size), count, expected);
  // Value-initialised, so zeroed in one memset; a fill with a Node value
  // stores the records one by one.
  loaded.resize(static_cast<size_t>(count));
  const size_t bytes = loaded.size() * sizeof(Node);
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(loaded.data()), bytes);
  if (got != static_cast<ssize_t>(bytes)) {
    if (got >= 0) return kChangedWhileRead;  // shorter than fstat said a moment ago
    return "read failed after " + std::to_string(4 + (got < 0 ? 0 : got)) + " bytes";
  }
  if (!unchangedSinceOpen(file, static_cast<off_t>(expected))) return kChangedWhileRead;
  return "";
}

// The records of a pipe, a FIFO or a device, whose size is known only at its
// end: read in growing blocks, never holding more memory than the bytes that
// have arrived call for, and refused as soon as more bytes arrive than the
// count calls for.
std::string readRecordsOfStream(int fd, int32_t count, std::vector<Node>& loaded) {
  const int64_t expected = 4 + 4 * static_cast<int64_t>(count);
  size_t have = 0;  // bytes
  switch (readRecordsInBlocks(fd, static_cast<size_t>(count), loaded, have)) {
    case StreamEnd::kFailed: return "read failed after " + std::to_string(4 + have) + " bytes";
    case StreamEnd::kTooLong:
      return sizeMismatch("more than " + std::to_string(expected), count, expected);
    case StreamEnd::kEnded: break;
  }
  if (have != static_cast<size_t>(count) * sizeof(Node))
    return sizeMismatch(std::to_string(4 + have), count, expected);
  return "";
}

// Text of words and numbers, as a word list starts: printable ASCII, UTF-8
// and whitespace only, with at least one blank and one digit. A compiled
// file starts with its record count, whose high bytes are zero for any count
// a real dictionary has.
bool looksLikeWordList(const std::string& head) {
  bool blank = false, digit = false;
  for (const char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') blank = true;
    else if (c < 0x20 || c == 0x7F) return false;
    if (c >= '0' && c <= '9') digit = true;
  }
  return blank && digit;
}

}  // namespace

namespace {

// Opens `path` and reads its record count. Returns false with `error` and
// `status` set when the file cannot be opened or its count is refused.
bool openAndReadCount(const char* path, DictionaryFile& file, int32_t& count, std::string& error,
                      int& status) {
  if (!openDictionaryFile(path, file, error, status)) return false;
  const std::string prefix = std::string("Invalid dictionary: ") + path + ": ";
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(&count), sizeof(count));
  if (got < 0) {
    error = prefix + "cannot read the file";
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof(count))) {
    const int64_t size = S_ISREG(file.st.st_mode) ? static_cast<int64_t>(file.st.st_size) : got;
    error = prefix + "file is " + std::to_string(size) +
            " bytes, too short for the 4-byte record count";
    return false;
  }
  if (count < 1) {
    error = prefix + "record count " + std::to_string(count) + " is below 1";
    return false;
  }
  return true;
}

// The message for a refused file, with a hint where the file is plainly a
// word list: `head` is its first bytes.
std::string refusal(const char* path, const std::string& fault, const std::string& head) {
  std::string error = std::string("Invalid dictionary: ") + path + ": " + fault;
  if (looksLikeWordList(head))
    error += " (it looks like a word list: compile it with nearword-compile first)";
  return error;
}

std::string headOfFile(int fd, int32_t count) {
  std::string head(reinterpret_cast<const char*>(&count), sizeof(count));
  char more[252];
  const ssize_t n = ::pread(fd, more, sizeof more, 4);
  if (n > 0) head.append(more, static_cast<size_t>(n));
  return head;
}

}  // namespace

namespace {

// Reads the records that follow the count into `loaded` and checks them:
// from `file`, a regular file, with one read, or else from `fd` in blocks.
// The size is held against the count before the records are allocated, so a
// forged count cannot make the loader take memory that the file does not
// back. Returns "" (and `*words`, if asked for) or the whole refusal.
std::string readCheckedRecords(const char* path, int fd, const DictionaryFile* file,
                               int32_t count, std::vector<Node>& loaded, size_t* words) {
  std::string fault = file != nullptr ? readRecordsOfFile(*file, count, loaded)
                                      : readRecordsOfStream(fd, count, loaded);
  if (fault.empty()) fault = validateDictionary(loaded.data(), loaded.size(), words);
  if (fault.empty()) return "";
  if (file != nullptr) return refusal(path, fault, headOfFile(fd, count));
  std::string head(reinterpret_cast<const char*>(&count), sizeof(count));
  head.append(reinterpret_cast<const char*>(loaded.data()),
              std::min<size_t>(252, loaded.size() * sizeof(Node)));
  return refusal(path, fault, head);
}

}  // namespace

bool tryLoadDictionary(const char* path, std::vector<Node>& nodes, std::string& error,
                       int& status) {
  DictionaryFile file;
  int32_t count = 0;
  if (!openAndReadCount(path, file, count, error, status)) return false;
  // Built aside and kept only when sound: a failed load leaves `nodes` as it
  // was.
  std::vector<Node> loaded;
  error = readCheckedRecords(path, file.fd, S_ISREG(file.st.st_mode) ? &file : nullptr, count,
                             loaded, nullptr);
  if (!error.empty()) return false;
  nodes.swap(loaded);
  return true;
}

void unmapFile(void* address, size_t length) { ::munmap(address, length); }

bool HeldDictionary::open(const char* path, HeldDictionary& out, std::string& error,
                          int& status, bool map) {
  DictionaryFile file;
  int32_t count = 0;
  if (!openAndReadCount(path, file, count, error, status)) return false;
  // A pipe cannot be mapped: read to its end, as the plain loader does.
  if (!S_ISREG(file.st.st_mode)) return readStream(path, file.fd, count, out, error);
  HeldDictionary loaded;
  if (!map) {
    size_t words = 0;
    error = readCheckedRecords(path, file.fd, &file, count, loaded.owned(), &words);
    if (!error.empty()) return false;
    loaded.holdOwned();
    loaded.setWords(words);
    out = std::move(loaded);
    return true;
  }
  const int64_t expected = 4 + 4 * static_cast<int64_t>(count);
  if (file.st.st_size != expected) {
    error = refusal(path, sizeMismatch(std::to_string(file.st.st_size), count, expected),
                    headOfFile(file.fd, count));
    return false;
  }
  void* mapping =
      ::mmap(nullptr, static_cast<size_t>(expected), PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapping == MAP_FAILED) {
    error = std::string("Invalid dictionary: ") + path +
            ": cannot map the file: " + std::strerror(errno);
    return false;
  }
  // The records follow the 4-byte count, so they are aligned as Node needs.
  loaded.holdMapping(mapping, static_cast<size_t>(expected), 4, static_cast<size_t>(count));
  size_t words = 0;
  std::string fault = validateDictionary(loaded.records(), loaded.count(), &words);
  loaded.setWords(words);
  if (fault.empty() && !unchangedSinceOpen(file, static_cast<off_t>(expected)))
    fault = kChangedWhileRead;
  if (!fault.empty()) {
    error = refusal(path, fault, headOfFile(file.fd, count));
    return false;
  }
  out = std::move(loaded);
  return true;
}

bool HeldDictionary::readStream(const char* path, int fd, int32_t count, HeldDictionary& out,
                                  std::string& error) {
  if (count < 1) {
    error = std::string("Invalid dictionary: ") + path + ": record count " +
            std::to_string(count) + " is below 1";
    return false;
  }
  HeldDictionary loaded;
  size_t words = 0;
  error = readCheckedRecords(path, fd, nullptr, count, loaded.owned(), &words);
  if (!error.empty()) return false;
  loaded.holdOwned();
  loaded.setWords(words);
  out = std::move(loaded);
  return true;
}

void loadDictionary(const char* path, std::vector<Node>& nodes) {
  std::string error;
  int status = 0;
  if (!tryLoadDictionary(path, nodes, error, status)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    std::exit(status);
  }
  std::fprintf(stderr, "[Log] Read: %d entries.\n", static_cast<int>(nodes.size()));
  std::fflush(stderr);
}
