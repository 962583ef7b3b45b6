// Which vector kernels this processor runs. The build targets plain x86-64, whose SSE2 every
// kernel may use; the AVX2 kernels are compiled as functions of their own and only called
// where the processor (and the system, which must save the wider registers) supports them.
#pragma once

namespace Vistrl::detail {

// Asked once; the answer cannot change while the program runs.
bool CpuHasAvx2() noexcept;

}  // namespace Vistrl::detail

// Marks a function whose body may use AVX2 instructions.
#define VISTREL_AVX2 __attribute__((target("avx2")))
