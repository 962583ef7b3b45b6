// The choice of target. Highway's dispatch picks the best compiled target the processor
// runs on its first call; choosing another target narrows the set it may pick from to that
// one and makes it choose again. "scalar" leaves Highway alone and sends every family to
// its plain reference kernel instead.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlTargets.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

// The target this body was compiled for: the one Highway's dispatch chose.
const char* DispatchedTarget() {
  return hwy::TargetName(HWY_TARGET);
}

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <atomic>
#include <cstdint>

#include "component/Vistrl.h"
#include "component/VistrlTargets.h"

namespace Vistrl {

namespace detail {

namespace {

// Highway's own fallbacks are left out: the plain kernels are ours.
bool IsFallback(std::int64_t Target) {
  return Target == HWY_EMU128 || Target == HWY_SCALAR;
}

struct TOffered {
  std::vector<std::string> Names;
  std::vector<std::int64_t> Targets;
};

// Taken once, before any choice of ours narrows what Highway reports as supported.
const TOffered& Offered() {
  static const TOffered Result = [] {
    TOffered R;
    // Lower bits are the better targets.
    for (const std::int64_t Target : hwy::SupportedAndGeneratedTargets()) {
      if (IsFallback(Target)) continue;
      R.Names.emplace_back(hwy::TargetName(Target));
      R.Targets.push_back(Target);
    }
    return R;
  }();
  return Result;
}

// Without a vector target the plain kernels run from the start.
std::atomic<bool>& PlainFlag() {
  static std::atomic<bool> Flag{Offered().Names.empty()};
  return Flag;
}

}  // namespace

bool PlainKernels() noexcept {
  return PlainFlag().load(std::memory_order_relaxed);
}

const std::vector<std::string>& OfferedVectorTargets() {
  return Offered().Names;
}

HWY_EXPORT(DispatchedTarget);

std::string ActiveVectorTarget() {
  return PlainKernels() ? "scalar" : HWY_DYNAMIC_DISPATCH(DispatchedTarget)();
}

}  // namespace detail

namespace {

std::string TargetMessage(const std::string& Name) {
  std::string Message = "The vector target \"" + Name + "\" is not available; this processor has";
  const char* Separator = " ";
  for (const std::string& Target : VectorTargets()) {
    Message += Separator + Target;
    Separator = ", ";
  }
  return Message + ".";
}

}  // namespace

EVectorTarget::EVectorTarget(const std::string& Name) : EVistrel(TargetMessage(Name)) {}

std::vector<std::string> VectorTargets() {
  std::vector<std::string> Names = detail::OfferedVectorTargets();
  Names.emplace_back("scalar");
  return Names;
}

void UseVectorTarget(const std::string& Name) {
  const detail::TOffered& Offered = detail::Offered();
  if (Name == "scalar") {
    detail::PlainFlag().store(true, std::memory_order_relaxed);
    return;
  }
  for (std::size_t I = 0; I < Offered.Names.size(); ++I) {
    if (Offered.Names[I] != Name) continue;
    hwy::SetSupportedTargetsForTest(Offered.Targets[I]);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    detail::PlainFlag().store(false, std::memory_order_relaxed);
    return;
  }
  throw EVectorTarget(Name);
}

}  // namespace Vistrl

#endif  // HWY_ONCE
