// Where result items live.
//
// A line whose answer is most of a large dictionary makes a million or more
// items of a kilobyte each and frees them all once the line is written. From
// the general heap that costs a chunk header and a bin search per item, a
// merge with the neighbours on every free (the items are freed in ranked
// order, which is all over the heap) and a page fault every four items. The
// pool hands out items from 2 MB blocks, in the order they are asked for,
// and asks the kernel for huge pages for all blocks but the first few. A
// freed item goes on a free list; when the last item of the process is freed,
// which the query program does after every answer line, the pool starts again
// from its first block and gives every block beyond the first few back to the
// kernel.
//
// Under AddressSanitizer and under valgrind the items come from the general
// heap, one allocation each, so that those tools still check every item on
// its own.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "search.h"

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define NEARWORD_SINGLE_THREADED() (__libc_single_threaded != 0)
#else
#define NEARWORD_SINGLE_THREADED() false
#endif

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define NEARWORD_ON_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define NEARWORD_ON_VALGRIND() false
#endif

#if defined(__SANITIZE_ADDRESS__)
#define NEARWORD_POOL_ALLOWED false
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NEARWORD_POOL_ALLOWED false
#endif
#endif
#ifndef NEARWORD_POOL_ALLOWED
#define NEARWORD_POOL_ALLOWED true
#endif

namespace {

constexpr size_t kBlockBytes = size_t{2} << 20;  // one huge page
constexpr size_t kSlotBytes = sizeof(ResultItem);
static_assert(kSlotBytes % alignof(ResultItem) == 0 && kSlotBytes >= sizeof(void*));
static_assert(alignof(ResultItem) <= alignof(void*));
constexpr size_t kSlotsPerBlock = kBlockBytes / kSlotBytes;
// Blocks kept mapped when the pool starts again: enough for the answers of
// ordinary lines, so that they never map or fault anything.
constexpr size_t kBlocksKept = 4;

struct FreeSlot {
  FreeSlot* next;
};

class ItemPool {
 public:
  void* allocate() {
    ++made_;
    if (free_ != nullptr) {
      FreeSlot* slot = free_;
      free_ = slot->next;
      ++live_;
      return slot;
    }
    if (next_ == end_) nextBlock();
    void* slot = next_;
    next_ += kSlotBytes;
    ++live_;
    return slot;
  }

  void release(void* item) noexcept {
    auto* slot = static_cast<FreeSlot*>(item);
    slot->next = free_;
    free_ = slot;
    if (--live_ == 0) restart();
  }

  uint64_t made() const { return made_; }

 private:
  // Moves the bump pointer to the next block, mapping one when every block
  // mapped is in use.
  void nextBlock() {
    if (entered_ == blocks_.size()) {
      // Room first, so that a failure leaves no block unrecorded.
      if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 16);
      blocks_.push_back(mapBlock(blocks_.size() >= kBlocksKept));
    }
    next_ = blocks_[entered_++];
    end_ = next_ + kSlotsPerBlock * kSlotBytes;
  }

  // A block of kBlockBytes at a multiple of kBlockBytes, so that it can be
  // one huge page: mapped twice as large, then trimmed. Only the blocks past
  // the kept ones ask for a huge page: those serve large answers, where one
  // fault per 2 MB beats 512, while a small answer in a kept block touches a
  // few 4 KB pages rather than having 2 MB zeroed for it.
  static char* mapBlock(bool huge) {
    void* area =
        mmap(nullptr, 2 * kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (at + kBlockBytes - 1) & ~(kBlockBytes - 1);
    if (aligned > at) munmap(area, aligned - at);
    if (aligned + kBlockBytes < at + 2 * kBlockBytes)
      munmap(reinterpret_cast<void*>(aligned + kBlockBytes), at + kBlockBytes - aligned);
#ifdef MADV_HUGEPAGE
    // Advice only: without huge pages the block works the same.
    if (huge) madvise(reinterpret_cast<void*>(aligned), kBlockBytes, MADV_HUGEPAGE);
#else
    (void)huge;
#endif
    return reinterpret_cast<char*>(aligned);
  }

  // Every item is free: forget the free list, give back the blocks past the
  // first kBlocksKept and hand out items from the first block again.
  void restart() noexcept {
    free_ = nullptr;
    while (blocks_.size() > kBlocksKept) {
      munmap(blocks_.back(), kBlockBytes);
      blocks_.pop_back();
    }
    entered_ = 0;
    next_ = end_ = nullptr;
  }

  std::vector<char*> blocks_;
  size_t entered_ = 0;    // blocks that the bump pointer has reached
  char* next_ = nullptr;  // next unused slot of the last block reached
  char* end_ = nullptr;
  FreeSlot* free_ = nullptr;
  size_t live_ = 0;
  uint64_t made_ = 0;
};

// Not destroyed at exit: items may still be freed by destructors that run
// after this file's, and the kernel takes the blocks back with the process.
ItemPool& pool() {
  static ItemPool* const instance = new ItemPool;
  return *instance;
}

std::mutex& poolLock() {
  static std::mutex* const instance = new std::mutex;
  return *instance;
}

std::atomic<uint64_t> madeFromHeap{0};

bool usePool() {
  static const bool use = NEARWORD_POOL_ALLOWED && !NEARWORD_ON_VALGRIND();
  return use;
}

// Runs `work` on the pool, under its lock once the process has a second
// thread.
template <typename Work>
auto withPool(Work work) {
  if (NEARWORD_SINGLE_THREADED()) return work(pool());
  std::lock_guard<std::mutex> hold(poolLock());
  return work(pool());
}

}  // namespace

void* ResultItem::operator new(std::size_t size) {
  if (!usePool()) {
    ++madeFromHeap;
    return ::operator new(size);
  }
  return withPool([](ItemPool& p) { return p.allocate(); });
}

void ResultItem::operator delete(void* item) noexcept {
  if (item == nullptr) return;
  if (!usePool()) {
    ::operator delete(item);
    return;
  }
  withPool([item](ItemPool& p) { p.release(item); });
}

uint64_t resultItemsMade() {
  if (!usePool()) return madeFromHeap;
  return withPool([](ItemPool& p) { return p.made(); });
}
