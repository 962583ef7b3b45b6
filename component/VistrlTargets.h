// The one place that decides which kernels the operations run: Highway's dispatch for the
// vector targets, or the plain reference kernels for the target "scalar".
#pragma once

#include <string>
#include <vector>

namespace Vistrl::detail {

// True when every operation runs the plain reference kernels (the target "scalar").
bool PlainKernels() noexcept;

// The vector targets this processor runs among those the kernels were compiled for, best
// first, as Highway names them; without "scalar".
const std::vector<std::string>& OfferedVectorTargets();

// The target the operations run on now: the one Highway's dispatch picks, or "scalar".
std::string ActiveVectorTarget();

}  // namespace Vistrl::detail
