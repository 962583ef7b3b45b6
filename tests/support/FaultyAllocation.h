// Fault injection for the allocations of one thread: the test binary's own operator new.
#pragma once

#include <cstdint>

namespace testing_support {

// The Countdown-th allocation with operator new from now, on the calling thread only, fails
// with std::bad_alloc as memory running out would; 0 switches the fault off. Other threads
// (a run's workers) are left alone.
void FailAllocation(std::uint32_t Countdown) noexcept;

}  // namespace testing_support
