// The answers of many words on several threads, for Dictionary.lookup_many
// and suggest_many: worker threads take the words in chunks, in input order,
// while the caller takes the finished chunks in that same order. Plain C++,
// no Python: the caller turns each chunk into Python objects while the
// workers go on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nearword/nearword.h>

namespace nearword_python {

// The threads a lookup_many with threads=0 uses: the cores this process may
// run on.
unsigned availableCores();

class ParallelLookup {
 public:
  // Starts `threads` workers (at most one per chunk) over words 0 to
  // `count` - 1, each worker calling `answer(i)` for the words of the chunks
  // it takes; `answer` stores its result where the caller reads it, a
  // separate place per word. Fewer start when the process may start no
  // more threads; with none, waitFor answers each chunk on the caller's.
  ParallelLookup(size_t count, unsigned threads, std::function<void(size_t)> answer);
  // Stops the workers after their current chunk and joins them.
  ~ParallelLookup();
  ParallelLookup(const ParallelLookup&) = delete;
  ParallelLookup& operator=(const ParallelLookup&) = delete;

  size_t chunks() const { return chunks_; }
  // The words [begin, end) of chunk `k`.
  size_t chunkBegin(size_t k) const { return k * chunkSize_; }
  size_t chunkEnd(size_t k) const;
  // Blocks until chunk `k` is answered (answers it, when no worker could
  // start); rethrows what a worker, or the answer, threw.
  void waitFor(size_t k);

 private:
  void work();

  const size_t count_;
  const std::function<void(size_t)> answer_;
  size_t chunkSize_ = 1;
  size_t chunks_ = 0;
  std::atomic<size_t> nextChunk_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<char> done_;      // per chunk, under mutex_
  std::exception_ptr failure_;  // the first worker's exception, under mutex_
  std::vector<std::thread> workers_;
};

}  // namespace nearword_python
