// Many lookups on several threads, answered chunk by chunk in input order.
#include "parallel_lookup.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace nearword_python {

unsigned availableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

ParallelLookup::ParallelLookup(size_t count, unsigned threads, std::function<void(size_t)> answer)
    : count_(count), answer_(std::move(answer)) {
  const size_t n = count;
  threads = std::max(1u, threads);
  // Eight chunks or more per thread keep the threads busy to the end when
  // some words take far longer than others; at most 16 words a chunk, so
  // that the caller has its first answers to convert early.
  chunkSize_ = std::clamp<size_t>(n / (static_cast<size_t>(threads) * 8), 1, 16);
  chunks_ = (n + chunkSize_ - 1) / chunkSize_;
  done_.assign(chunks_, 0);
  const size_t started = std::min<size_t>(threads, chunks_);
  workers_.reserve(started);
  try {
    for (size_t t = 0; t < started; ++t) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The process may start no more threads (a limit on its processes, or
    // on memory): the workers that started take every chunk, and with none
    // the caller answers each chunk itself in waitFor.
  } catch (...) {
    stop_ = true;
    for (std::thread& w : workers_) w.join();
    throw;
  }
}

ParallelLookup::~ParallelLookup() {
  stop_ = true;
  for (std::thread& w : workers_) w.join();
}

size_t ParallelLookup::chunkEnd(size_t k) const { return std::min(count_, (k + 1) * chunkSize_); }

void ParallelLookup::work() {
  for (;;) {
    const size_t k = nextChunk_.fetch_add(1);
    if (k >= chunks_ || stop_) return;
    try {
      for (size_t i = chunkBegin(k); i < chunkEnd(k); ++i) answer_(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      answered_.notify_all();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_[k] = 1;
    answered_.notify_all();
  }
}

void ParallelLookup::waitFor(size_t k) {
  if (workers_.empty()) {
    for (size_t i = chunkBegin(k); i < chunkEnd(k); ++i) answer_(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock, [&] { return done_[k] != 0 || failure_ != nullptr; });
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace nearword_python
