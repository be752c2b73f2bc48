#pragma once
// Counts every heap allocation of the test program that includes it, so a test
// can show that a path allocates nothing: read `heap_allocations` before and
// after. It replaces the global operator new and delete, so it belongs in
// exactly one source file of a program. Each form that hands out memory from
// malloc is paired with a form that frees it, which keeps the replacement
// consistent under AddressSanitizer.
#include <atomic>
#include <cstdlib>
#include <new>

namespace counting_allocator {

inline std::atomic<long> heap_allocations{0};

inline void* counted_malloc(std::size_t size) noexcept {
  heap_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

inline void* counted_new(std::size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}

}  // namespace counting_allocator

void* operator new(std::size_t size) { return counting_allocator::counted_new(size); }
void* operator new[](std::size_t size) { return counting_allocator::counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counting_allocator::counted_malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counting_allocator::counted_malloc(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using counting_allocator::heap_allocations;
