// Kept in a file of its own: the replaced operators must not be inlined into their callers,
// where the compiler would take free() for a mismatch with new.
#include "support/FaultyAllocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::uint32_t GCountdown = 0;
}  // namespace

namespace testing_support {

void FailAllocation(std::uint32_t Countdown) noexcept {
  GCountdown = Countdown;
}

}  // namespace testing_support

void* operator new(std::size_t Size) {
  if (GCountdown != 0 && --GCountdown == 0) throw std::bad_alloc();
  if (void* P = std::malloc(Size != 0 ? Size : 1)) return P;
  throw std::bad_alloc();
}

void operator delete(void* P) noexcept {
  std::free(P);
}

void operator delete(void* P, std::size_t) noexcept {
  std::free(P);
}

// The library's own nothrow forms (std::stable_sort's buffer takes one) would come from the
// sanitizer's allocator where it replaces them, and go back through the free() above.
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  if (GCountdown != 0 && --GCountdown == 0) return nullptr;
  return std::malloc(Size != 0 ? Size : 1);
}

void operator delete(void* P, const std::nothrow_t&) noexcept {
  std::free(P);
}
