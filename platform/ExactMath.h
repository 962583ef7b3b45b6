// Included first by every file whose arithmetic the exact results depend on. Each of these
// options lets the compiler compute something other than what the code writes: regroup sums
// and products, replace a quotient by a product with a reciprocal, or assume no NaN and no
// infinity where the code checks for them. The results would then differ from the defined
// ones, on some inputs, silently; such a build is refused instead.
#pragma once

#if defined(__FAST_MATH__) || defined(_M_FP_FAST)
#error \
    "exact arithmetic: this file must not be compiled with -ffast-math (or /fp:fast, or IntelLLVM's default -fp-model=fast); use -fp-model=precise or the compiler's default"
#endif
#if defined(__ASSOCIATIVE_MATH__)
#error \
    "exact arithmetic: this file must not be compiled with -fassociative-math (or -funsafe-math-optimizations): sums and products must round in the order written"
#endif
#if defined(__RECIPROCAL_MATH__)
#error \
    "exact arithmetic: this file must not be compiled with -freciprocal-math: a quotient must round as a quotient"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error \
    "exact arithmetic: this file must not be compiled with -ffinite-math-only: it tests for NaN and infinities"
#endif
