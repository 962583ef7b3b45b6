/*
 * Detects AVX2 on the first call; concurrent first callers wait for its result.
 */
#include "component/VistrlCpu.h"

namespace Vistrl::detail {

bool CpuHasAvx2() noexcept {
  static const bool Has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return Has;
}

}  // namespace Vistrl::detail
