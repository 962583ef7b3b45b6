// valgrind runs x87 extended-precision arithmetic at double precision, so results that
// are decided by the 64-bit significand cannot be checked there.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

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
