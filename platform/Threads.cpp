/*
 * Thread starts spend a shared atomic countdown, and the one that takes it to zero throws.
 */
#include "platform/Threads.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace platform {

namespace {
std::atomic<std::uint32_t> GStartFault{0};
}  // namespace

void CheckThreadStart() {
  // A failed exchange reloads Count, so racing starts never spend the same step, and zero is never
  // decremented.
  std::uint32_t Count = GStartFault.load(std::memory_order_relaxed);
  while (Count != 0)
    if (GStartFault.compare_exchange_weak(Count, Count - 1, std::memory_order_relaxed)) {
      if (Count == 1)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return;
    }
}

void SetThreadStartFault(std::uint32_t Countdown) noexcept {
  GStartFault.store(Countdown, std::memory_order_relaxed);
}

}  // namespace platform
