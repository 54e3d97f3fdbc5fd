// The checked records of a compiled dictionary, held read-only in one of
// three ways; shared by the loaders of both formats.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dictionary_file.h"
#include "load_error.h"

namespace nearword::detail {

// The records of a dictionary of either format, held read-only:
// - owned: read into memory the object owns (a regular file in one read, a
//   pipe in blocks to its end). What another program later writes into the
//   file changes nothing.
// - mapped: a regular file mapped into memory, so that processes that open
//   one file share its pages in the page cache. The records are the file's
//   pages: a file truncated while mapped makes a read of a lost page raise
//   SIGBUS, and bytes written into it in place are read unchecked, so a
//   mapped file may only be replaced by renaming a new file over it. The
//   file stays open, so that fileChanged() can tell a write into it.
// - borrowed: a caller's bytes, which must outlive the object unchanged.
// The records stay valid as long as the object does; move-only.
template <class Record>
class HeldRecords {
 public:
  HeldRecords() = default;
  HeldRecords(HeldRecords&& other) noexcept { *this = std::move(other); }
  HeldRecords& operator=(HeldRecords&& other) noexcept {
    if (this != &other) {
      unmap();
      records_ = std::exchange(other.records_, nullptr);
      count_ = std::exchange(other.count_, 0);
      words_ = std::exchange(other.words_, 0);
      mapping_ = std::exchange(other.mapping_, nullptr);
      mappingLength_ = std::exchange(other.mappingLength_, 0);
      watched_ = std::exchange(other.watched_, -1);
      watchedStat_ = other.watchedStat_;
      owned_ = std::move(other.owned_);
    }
    return *this;
  }
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;
  ~HeldRecords() { unmap(); }

  const Record* records() const { return records_; }
  size_t count() const { return count_; }
  size_t words() const { return words_; }  // counted by the check, or its header's
  // The mapping and its length in bytes; nullptr and 0 for owned or
  // borrowed records.
  const void* mapping() const { return mapping_; }
  size_t mappingLength() const { return mappingLength_; }

  // For mapped records: true when the file's size or modification time is
  // no longer what it was when the records were checked, as a write into
  // the file or its truncation makes it (a new file renamed over the path
  // changes neither, since the mapping keeps the old one). One fstat; false
  // for owned or borrowed records. A write in the same tick of the file
  // system's clock as the file's last change before the open leaves the
  // time as it was, and is not seen.
  bool fileChanged() const {
    if (watched_ < 0) return false;
    struct stat now {};
    if (::fstat(watched_, &now) != 0) return true;
    return now.st_size != watchedStat_.st_size ||
           now.st_mtim.tv_sec != watchedStat_.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != watchedStat_.st_mtim.tv_nsec;
  }

  // The owned records themselves, leaving the object empty; empty when the
  // records are mapped or borrowed.
  std::vector<Record> takeOwned() {
    std::vector<Record> taken = std::move(owned_);
    *this = HeldRecords();
    return taken;
  }

 protected:
  // Holds the mapping of `length` bytes at `mapping`, whose records start
  // `offset` bytes in, before they are checked.
  void holdMapping(void* mapping, size_t length, size_t offset, size_t count) {
    unmap();
    mapping_ = mapping;
    mappingLength_ = length;
    records_ = reinterpret_cast<const Record*>(static_cast<const char*>(mapping) + offset);
    count_ = count;
  }
  // Holds the records read into `owned()`.
  void holdOwned() {
    records_ = owned_.data();
    count_ = owned_.size();
  }
  // Holds `count` records at `records`, which the caller keeps.
  void holdBorrowed(const Record* records, size_t count) {
    unmap();
    records_ = records;
    count_ = count;
  }
  // Maps `file`, whose records were just checked through reads: `length`
  // bytes, the `count` records `offset` bytes in. Refused when the file
  // changed since its open, so that the mapping holds the bytes checked.
  // The file is kept open for fileChanged().
  bool mapCheckedFile(const DictionaryFile& file, size_t length, size_t offset, size_t count,
                      LoadError& error) {
    void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED) {
      error = {LoadFault::kCannotMap, std::string("cannot map the file: ") + std::strerror(errno)};
      return false;
    }
    holdMapping(mapping, length, offset, count);
    watched_ = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 3);
    watchedStat_ = file.st;
    if (watched_ < 0) {
      error = {LoadFault::kCannotMap,
               std::string("cannot keep the file open: ") + std::strerror(errno)};
      return false;
    }
    if (!unchangedSinceOpen(file, static_cast<off_t>(length))) {
      error = {LoadFault::kChanged, kChangedWhileRead};
      return false;
    }
    return true;
  }
  std::vector<Record>& owned() { return owned_; }
  void setWords(size_t words) { words_ = words; }

 private:
  void unmap() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappingLength_);
    mapping_ = nullptr;
    mappingLength_ = 0;
    if (watched_ >= 0) ::close(watched_);
    watched_ = -1;
  }

  const Record* records_ = nullptr;
  size_t count_ = 0;
  size_t words_ = 0;
  void* mapping_ = nullptr;
  size_t mappingLength_ = 0;
  int watched_ = -1;  // the mapped file, kept open for fileChanged()
  struct stat watchedStat_ {};
  std::vector<Record> owned_;  // the records read into memory
};

}  // namespace nearword::detail
