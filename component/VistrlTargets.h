// The one place that decides which kernels the operations run: a vector target of those the
// bodies were compiled for, or the plain reference kernels for the target "scalar".
#pragma once

#include <hwy/targets.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Vistrl::detail {

// True when every operation runs the plain reference kernels (the target "scalar").
bool PlainKernels() noexcept;

// The vector targets this processor runs among those the kernels were compiled for, best
// first, as Highway names them; without "scalar".
const std::vector<std::string>& OfferedVectorTargets();

// The target the operations run on now: the chosen vector target, or "scalar".
std::string ActiveVectorTarget();

// The entry of the chosen vector target in the tables HWY_EXPORT makes in a file compiled for
// the targets Compiled (that file's HWY_CHOSEN_TARGET_MASK_TARGETS, in Highway's form of a
// chosen-target mask): the chosen target where the file has it, else the best one below it
// that the processor runs and the file has, else the file's fallback. The best offered target
// while "scalar" is chosen. Each file's list of targets is its own, as it is for Highway,
// whose tables hold an entry only for the targets their file was compiled for. The choice is
// ours, not Highway's: its process-wide chosen target, which any library on Highway may set,
// is neither read nor changed, and the entry that would consult it is never called.
std::size_t DispatchIndex(std::int64_t Compiled) noexcept;

}  // namespace Vistrl::detail

// The body of FUNC (exported with HWY_EXPORT) for the chosen vector target, as the calling
// file was compiled. Any thread may call it while another chooses a target: it then gets the
// old body or the new one, which give the same bytes.
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
#define VISTREL_DISPATCH(FUNC) HWY_STATIC_DISPATCH(FUNC)
#else
#define VISTREL_DISPATCH(FUNC) \
  (*(HWY_DISPATCH_TABLE(FUNC)[::Vistrl::detail::DispatchIndex(HWY_CHOSEN_TARGET_MASK_TARGETS)]))
#endif
