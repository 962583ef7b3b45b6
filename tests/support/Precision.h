// valgrind runs x87 extended-precision arithmetic at double precision, so results that
// are decided by the 64-bit significand cannot be checked there.
#pragma once

#include <gtest/gtest.h>

#include "platform/SysUtils.h"

namespace testing_support {

// What a test computes itself as the expected bytes, and the kernels it calls directly, run in
// round-to-nearest even when the suite runs with another rounding mode set (--rounding): that
// mode is the caller's, for the operations, which must give the same bytes in every mode.
using TNearest = platform::TDefaultFloatEnvironment;
template <class F>
decltype(auto) InNearest(F&& Work) {
  const TNearest Nearest;
  return std::forward<F>(Work)();
}

inline bool ExtendedPrecisionIsReal() {
  volatile long double One = 1.0L;
  volatile long double Tiny = 0x1p-63L;
  return One + Tiny != One;
}

}  // namespace testing_support

#define VISTREL_REQUIRE_EXTENDED_PRECISION()                                              \
  do {                                                                                    \
    if (!::testing_support::ExtendedPrecisionIsReal())                                    \
      GTEST_SKIP() << "long double runs at double precision here (valgrind's emulation)"; \
  } while (false)
