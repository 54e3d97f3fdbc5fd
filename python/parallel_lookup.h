// The lookups of many words on several threads, for Dictionary.lookup_many:
// worker threads take the words in chunks, in input order, while the caller
// takes the finished chunks in that same order. Plain C++, no Python: the
// caller turns each chunk into Python objects while the workers go on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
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
  // Starts `threads` workers (at most one per chunk) over `words`, which
  // must outlive this object, as must `dictionary`. With `answerLines`, the
  // workers also write each answer as the query program's answer line.
  ParallelLookup(const nearword::Dictionary& dictionary, const std::vector<std::string>& words,
                 int maxDistance, const nearword::LookupOptions& options, unsigned threads,
                 bool answerLines = false);
  // Stops the workers after their current chunk and joins them.
  ~ParallelLookup();
  ParallelLookup(const ParallelLookup&) = delete;
  ParallelLookup& operator=(const ParallelLookup&) = delete;

  size_t chunks() const { return chunks_; }
  // The words [begin, end) of chunk `k`.
  size_t chunkBegin(size_t k) const { return k * chunkSize_; }
  size_t chunkEnd(size_t k) const;
  // Blocks until chunk `k` is answered; rethrows what a worker threw.
  void waitFor(size_t k);
  // The answer of word `i`, once its chunk is answered; the caller may move
  // it out.
  nearword::Matches& answer(size_t i) { return answers_[i]; }
  // The answer line of word `i`, with answerLines.
  std::string& answerLine(size_t i) { return lines_[i]; }

 private:
  void work();

  const nearword::Dictionary& dictionary_;
  const std::vector<std::string>& words_;
  const int maxDistance_;
  const nearword::LookupOptions options_;
  const bool answerLines_;
  size_t chunkSize_ = 1;
  size_t chunks_ = 0;
  std::vector<nearword::Matches> answers_;
  std::vector<std::string> lines_;
  std::atomic<size_t> nextChunk_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<char> done_;       // per chunk, under mutex_
  std::exception_ptr failure_;   // the first worker's exception, under mutex_
  std::vector<std::thread> workers_;
};

}  // namespace nearword_python
