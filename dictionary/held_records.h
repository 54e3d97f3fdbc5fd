// The checked records of a compiled dictionary, held read-only in one of
// three ways; shared by the loaders of both formats.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>
#include <vector>

// The records of a dictionary of either format, held read-only:
// - owned: read into memory the object owns (a regular file in one read, a
//   pipe in blocks to its end). What another program later writes into the
//   file changes nothing.
// - mapped: a regular file mapped into memory, so that processes that open
//   one file share its pages in the page cache. The records are the file's
//   pages: a file truncated while mapped makes a read of a lost page raise
//   SIGBUS, and bytes written into it in place are read unchecked, so a
//   mapped file may only be replaced by renaming a new file over it.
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
  std::vector<Record>& owned() { return owned_; }
  void setWords(size_t words) { words_ = words; }

 private:
  void unmap() {
    if (mapping_ != nullptr) ::munmap(mapping_, mappingLength_);
    mapping_ = nullptr;
    mappingLength_ = 0;
  }

  const Record* records_ = nullptr;
  size_t count_ = 0;
  size_t words_ = 0;
  void* mapping_ = nullptr;
  size_t mappingLength_ = 0;
  std::vector<Record> owned_;  // the records read into memory
};
