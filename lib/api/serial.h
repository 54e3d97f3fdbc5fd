// Serial numbers that tell apart the objects a cache keeps answers of: no
// two made in one process share one, as their addresses may.
#pragma once

#include <atomic>
#include <cstdint>

namespace nearword::detail {

inline uint64_t nextSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace nearword::detail
