// Opening and reading a dictionary file, shared by the loaders of both
// compiled formats: private to dictionary/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "load_error.h"

namespace nearword::detail {

// An opened dictionary: its descriptor, closed at the end of the load, and
// what fstat says of it.
struct DictionaryFile {
  int fd = -1;
  struct stat st {};

  bool regular() const { return S_ISREG(st.st_mode); }

  DictionaryFile() = default;
  DictionaryFile(const DictionaryFile&) = delete;
  DictionaryFile& operator=(const DictionaryFile&) = delete;
  ~DictionaryFile();
};

// Opens `path` for reading. A path that cannot be opened, or a folder (which
// opens but cannot be read as a file), is refused as kNotFound.
bool openDictionaryFile(const char* path, DictionaryFile& file, LoadError& error);

// Reads up to `size` bytes, as many as arrive before the end; -1 on an error.
ssize_t readFully(int fd, char* into, size_t size);

// True when the regular file behind `file` still has the size and
// modification time that `file.st` recorded at the open and holds no byte at
// or past `end`: nobody wrote into it, truncated or extended it while it was
// read. A load whose bytes may mix two versions of a file is refused.
bool unchangedSinceOpen(const DictionaryFile& file, off_t end);

// Reads the `count` records that follow the header in the regular file
// `file`, which ends at `end` (its size as fstat gave it, already held
// against the count), with one read into `records`: how both loaders check
// a file, also one they then map, so that a file cut short meanwhile makes
// the read come up short instead of raising SIGBUS. A read error is
// kUnreadable with the detail `unreadable`; a short read, or a file that
// changed since the open, kChanged.
template <class Record>
bool readRecordsOfFile(const DictionaryFile& file, size_t count, off_t end,
                       std::vector<Record>& records, const char* unreadable, LoadError& error) {
  // Value-initialised, so zeroed in one memset; a fill with a record value
  // stores the records one by one.
  records.resize(count);
  const size_t bytes = count * sizeof(Record);
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(records.data()), bytes);
  if (got < 0) {
    error = {LoadFault::kUnreadable, unreadable};
    return false;
  }
  // Shorter than fstat said a moment ago, or written into since the open.
  if (got != static_cast<ssize_t>(bytes) || !unchangedSinceOpen(file, end)) {
    error = {LoadFault::kChanged, kChangedWhileRead};
    return false;
  }
  return true;
}

// How reading the records of a stream ended.
enum class StreamEnd {
  kEnded,    // the stream ended; `have` bytes arrived, `wanted` records' worth or fewer
  kTooLong,  // a byte arrived after the `wanted` records
  kFailed,   // a read failed after `have` bytes
};

// Reads the records that follow in `fd`, a pipe, FIFO or device whose size
// is known only at its end, into `records`, in growing blocks: it never
// holds more memory than the bytes that have arrived call for (a forged
// count costs nothing), and stops at the first byte beyond `wanted` records.
// `have` becomes the bytes read.
template <class Record>
StreamEnd readRecordsInBlocks(int fd, size_t wanted, std::vector<Record>& records, size_t& have) {
  constexpr size_t kFirstBlock = size_t{1} << 16;  // bytes
  records.clear();
  have = 0;
  for (;;) {
    if (have == records.size() * sizeof(Record)) {
      if (records.size() == wanted) {
        char extra;
        const ssize_t n = readFully(fd, &extra, 1);
        if (n < 0) return StreamEnd::kFailed;
        return n == 0 ? StreamEnd::kEnded : StreamEnd::kTooLong;
      }
      records.resize(std::min(wanted, std::max(kFirstBlock / sizeof(Record), 2 * records.size())));
    }
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(records.data()) + have,
                             records.size() * sizeof(Record) - have);
    if (n == 0) return StreamEnd::kEnded;
    if (n < 0) {
      if (errno == EINTR) continue;
      return StreamEnd::kFailed;
    }
    have += static_cast<size_t>(n);
  }
}

// "file is SIZE bytes, but COUNT records need NEED": the size refusal of a
// file whose header and records call for NEED bytes.
inline LoadError sizeMismatch(const std::string& size, uint64_t count, uint64_t need) {
  return {LoadFault::kSizeMismatch, "file is " + size + " bytes, but " + std::to_string(count) +
                                        " records need " + std::to_string(need)};
}

// The `count` records behind a header of `headerBytes` bytes, just read from
// the pipe, FIFO or device `fd`, read in blocks to its end
// (readRecordsInBlocks); refused when the stream fails, runs on or ends
// early.
template <class Record>
bool readStreamRecords(int fd, size_t count, uint64_t headerBytes, std::vector<Record>& records,
                       LoadError& error) {
  const uint64_t need = headerBytes + uint64_t{count} * sizeof(Record);
  size_t have = 0;  // bytes
  switch (readRecordsInBlocks(fd, count, records, have)) {
    case StreamEnd::kFailed: error = {LoadFault::kUnreadable, "cannot read the file"}; return false;
    case StreamEnd::kTooLong:
      error = sizeMismatch("more than " + std::to_string(need), count, need);
      return false;
    case StreamEnd::kEnded: break;
  }
  if (have != uint64_t{count} * sizeof(Record)) {
    error = sizeMismatch(std::to_string(headerBytes + have), count, need);
    return false;
  }
  return true;
}

}  // namespace nearword::detail
