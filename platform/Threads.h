// The threads the class library starts of its own (a writer's compressors), started one way
// so that a test can make a start fail as the system would.
#pragma once

#include <cstdint>
#include <thread>
#include <utility>

namespace platform {

// Raises what std::thread raises when the system will start no thread
// (std::system_error, resource_unavailable_try_again) where the fault below fires.
void CheckThreadStart();

// A thread running Body, as std::thread(Body) starts it.
template <class TBody>
std::thread StartThread(TBody&& Body) {
  CheckThreadStart();
  return std::thread(std::forward<TBody>(Body));
}

// Fault injection for tests: the Countdown-th start from now, on any thread, fails (1: the
// next one); 0 switches the fault off.
void SetThreadStartFault(std::uint32_t Countdown) noexcept;

}  // namespace platform
