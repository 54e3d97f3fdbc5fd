// Checking and loading the first compiled format.
#include "loader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nearword::detail {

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
LoadResult validateDictionary(const std::vector<Node>& nodes) {
  return validateDictionary(nodes.data(), nodes.size());
}

LoadResult validateDictionary(const Node* nodes, size_t n, size_t* words) {
  if (n < 1) return LoadError{LoadFault::kBadRecords, "no root record"};
  size_t endsOfWords = 0;
  // depthPlusOne[i] != 0: a group starts at i whose records have depth
  // depthPlusOne[i] - 1. Depths stay below kMaxWordLength + 1, so 16 bits do.
  std::vector<uint16_t> depthPlusOne(n, 0);

  const uint32_t rootGroup = valueOf(&nodes[0]);
  if (rootGroup != 0) {
    if (rootGroup >= n)
      return recordFault(0, "root group at " + std::to_string(rootGroup) + " lies outside the " +
                                std::to_string(n) + " records");
    depthPlusOne[rootGroup] = 1;
  }

  bool open = false;          // inside a group that some record points at
  size_t openStart = 0;       // where that group started
  int runDepth = 0;           // depth + 1 of that group, 0 when unreachable
  uint64_t seen[2] = {0, 0};  // letters met so far in that group
  for (size_t i = 1; i < n; ++i) {
    const uint32_t r = recordWord(&nodes[i]);
    const unsigned letter = letterOf(r);
    if (depthPlusOne[i] != 0) {
      if (open)
        return recordFault(i, "a child group starts inside the group that starts at record " +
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
        return recordFault(i, "letter " + std::to_string(letter) +
                                  " appears twice in the group that starts at record " +
                                  std::to_string(openStart));
      word |= bit;
    }
    if (letter != 0) {
      if (valueOf(r) == 0) return recordFault(i, "letter record with child offset 0");
      const size_t start = i + valueOf(r);
      if (start >= n)
        return recordFault(i, "child group at " + std::to_string(start) + " lies outside the " +
                                  std::to_string(n) + " records");
      if (runDepth != 0) {
        // A letter at depth d is the (d+1)-th letter of every word below it.
        if (runDepth > kMaxWordLength)
          return recordFault(
              i, "trie path deeper than " + std::to_string(kMaxWordLength) + " letters");
        if (depthPlusOne[start] != 0)
          return recordFault(i,
                             "child group at " + std::to_string(start) + " already has a parent");
        depthPlusOne[start] = static_cast<uint16_t>(runDepth + 1);
      }
    } else {
      if (!isLast(r)) return recordFault(i, "end-of-word record is not the last of its group");
      ++endsOfWords;
      if (valueOf(r) == kFrequencyEscape) {
        if (i + 1 >= n) return recordFault(i, "frequency escape without its escape word");
        if (frequencyAt(&nodes[i]) < 0)
          return recordFault(i + 1, "escape word holds a negative frequency");
        if (depthPlusOne[i + 1] != 0)
          return recordFault(i + 1, "a child group starts at an escape word");
        ++i;  // the escape word is no record; the group ended at i
      }
    }
    if (isLast(r)) {
      open = false;
      runDepth = 0;
    }
  }
  if (open)
    return LoadError{LoadFault::kBadRecords, "sibling group starting at record " +
                                                 std::to_string(openStart) +
                                                 " runs past the end of the array"};
  if (words != nullptr) *words = endsOfWords;
  return std::nullopt;
}

namespace {

std::string sizeMismatch(const std::string& size, int32_t count, int64_t expected) {
  return "file is " + size + " bytes, but " + std::to_string(count) + " records need " +
         std::to_string(expected);
}

int64_t bytesFor(int32_t count) { return 4 + 4 * static_cast<int64_t>(count); }

// The first bytes of the file (the count and up to 252 more), for the hint.
std::string headOfFile(int fd, int32_t count) {
  std::string head(reinterpret_cast<const char*>(&count), sizeof(count));
  char more[252];
  const ssize_t n = ::pread(fd, more, sizeof more, 4);
  if (n > 0) head.append(more, static_cast<size_t>(n));
  return head;
}

// The count and the records that arrived from a stream, for the hint.
std::string headOfStream(int32_t count, const std::vector<Node>& loaded) {
  std::string head(reinterpret_cast<const char*>(&count), sizeof(count));
  head.append(reinterpret_cast<const char*>(loaded.data()),
              std::min<size_t>(252, loaded.size() * sizeof(Node)));
  return head;
}

LoadError refused(LoadFault fault, std::string detail, std::string_view head) {
  return {fault, std::move(detail), looksLikeWordList(head)};
}
LoadError refused(LoadError fault, std::string_view head) {
  fault.looksLikeWordList = looksLikeWordList(head);
  return fault;
}

// The records of a regular file, whose size is known: one block read, after
// the size has been held against the count, and then the check that nobody
// wrote into the file meanwhile.
bool readSizedRecords(const DictionaryFile& file, int32_t count, std::vector<Node>& loaded,
                      LoadError& error) {
  const int64_t size = file.st.st_size;
  const int64_t expected = bytesFor(count);
  if (size != expected) {
    error = {LoadFault::kSizeMismatch, sizeMismatch(std::to_string(size), count, expected)};
    return false;
  }
  return readRecordsOfFile(file, static_cast<size_t>(count), static_cast<off_t>(expected), loaded,
                           "read failed after 4 bytes", error);
}

// The records of a pipe, a FIFO or a device, whose size is known only at its
// end: read in growing blocks, never holding more memory than the bytes that
// have arrived call for, and refused as soon as more bytes arrive than the
// count calls for.
bool readRecordsOfStream(int fd, int32_t count, std::vector<Node>& loaded, LoadError& error) {
  const int64_t expected = bytesFor(count);
  size_t have = 0;  // bytes
  switch (readRecordsInBlocks(fd, static_cast<size_t>(count), loaded, have)) {
    case StreamEnd::kFailed:
      error = {LoadFault::kUnreadable, "read failed after " + std::to_string(4 + have) + " bytes"};
      return false;
    case StreamEnd::kTooLong:
      error = {LoadFault::kSizeMismatch,
               sizeMismatch("more than " + std::to_string(expected), count, expected)};
      return false;
    case StreamEnd::kEnded: break;
  }
  if (have != static_cast<size_t>(count) * sizeof(Node)) {
    error = {LoadFault::kSizeMismatch, sizeMismatch(std::to_string(4 + have), count, expected)};
    return false;
  }
  return true;
}

bool countRefused(int32_t count, LoadError& error) {
  if (count >= 1) return false;
  error = {LoadFault::kBadHeader, "record count " + std::to_string(count) + " is below 1"};
  return true;
}

}  // namespace

bool HeldDictionary::load(const DictionaryFile& file, int32_t count, bool map, HeldDictionary& out,
                          LoadError& error) {
  if (countRefused(count, error)) return false;
  HeldDictionary loaded;
  size_t words = 0;
  if (!file.regular()) {
    // A pipe cannot be mapped: read to its end.
    if (!readRecordsOfStream(file.fd, count, loaded.owned(), error)) {
      error.looksLikeWordList = looksLikeWordList(headOfStream(count, loaded.owned()));
      return false;
    }
    if (LoadResult fault =
            validateDictionary(loaded.owned().data(), loaded.owned().size(), &words)) {
      error = refused(std::move(*fault), headOfStream(count, loaded.owned()));
      return false;
    }
    loaded.holdOwned();
  } else {
    // Checked through reads also when the file is to be mapped: a file
    // truncated meanwhile makes a read come up short, where a read of the
    // mapping would raise SIGBUS. Only the checked file is then mapped.
    if (!readSizedRecords(file, count, loaded.owned(), error)) {
      error.looksLikeWordList = looksLikeWordList(headOfFile(file.fd, count));
      return false;
    }
    if (LoadResult fault =
            validateDictionary(loaded.owned().data(), loaded.owned().size(), &words)) {
      error = refused(std::move(*fault), headOfFile(file.fd, count));
      return false;
    }
    if (!map) {
      loaded.holdOwned();
    } else {
      std::vector<Node>().swap(loaded.owned());
      if (!loaded.mapCheckedFile(file, static_cast<size_t>(bytesFor(count)), 4,
                                 static_cast<size_t>(count), error))
        return false;
    }
  }
  loaded.setWords(words);
  out = std::move(loaded);
  return true;
}

bool HeldDictionary::borrow(const char* bytes, size_t size, HeldDictionary& out, LoadError& error) {
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(Node) != 0) {
    error = {LoadFault::kMisaligned, "the bytes do not start at a multiple of " +
                                         std::to_string(alignof(Node)) + " in memory"};
    return false;
  }
  int32_t count = 0;
  if (size < sizeof(count)) {
    error = {LoadFault::kTooShort,
             "file is " + std::to_string(size) + " bytes, too short for the 4-byte record count"};
    return false;
  }
  std::memcpy(&count, bytes, sizeof(count));
  if (countRefused(count, error)) return false;
  const std::string_view head(bytes, std::min<size_t>(size, 256));
  const int64_t expected = bytesFor(count);
  if (static_cast<int64_t>(size) != expected) {
    error = refused(LoadFault::kSizeMismatch, sizeMismatch(std::to_string(size), count, expected),
                    head);
    return false;
  }
  HeldDictionary loaded;
  loaded.holdBorrowed(reinterpret_cast<const Node*>(bytes + 4), static_cast<size_t>(count));
  size_t words = 0;
  if (LoadResult fault = validateDictionary(loaded.records(), loaded.count(), &words)) {
    error = refused(std::move(*fault), head);
    return false;
  }
  loaded.setWords(words);
  out = std::move(loaded);
  return true;
}

}  // namespace nearword::detail
