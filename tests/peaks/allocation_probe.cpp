/*
 * Replaces global operator new and delete so tests can read the largest single allocation request
 * since the last reset. Storage still comes from malloc and free.
 */
#include "allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> largest{0};
}

void* operator new(std::size_t size) {
  std::size_t seen = largest.load(std::memory_order_relaxed);
  // Raises the recorded size only when this request is larger. A failed exchange reloads `seen`,
  // so concurrent callers keep the maximum.
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // A zero-byte request asks malloc for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace veldrane::peaks_test {

void reset_largest_allocation() { largest.store(0, std::memory_order_relaxed); }
std::size_t largest_allocation() { return largest.load(std::memory_order_relaxed); }

}  // namespace veldrane::peaks_test
