// The choice of target: an entry of the dispatch tables, the best compiled target the
// processor runs until another is chosen. "scalar" sends every family to its plain reference
// kernel instead.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlTargets.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

// The target this body was compiled for: the one the dispatch chose.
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

// Taken once: what the processor runs does not change.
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

// The choice in Highway's form of a chosen-target mask: Target and every target below it that
// the processor runs (as Highway's own choice holds every target it runs), and the fallback, so
// that each file's table yields the best entry it has of those (0: the fallback alone). A file
// compiled for Target takes Target's own entry.
std::uint64_t ChosenMask(std::int64_t Target) {
  std::int64_t Runs = 0;
  if (Target != 0) {
    // Lower bits are the better targets: Target's bit and those above it.
    const std::int64_t AtOrBelow = ~(Target - 1);
    Runs = hwy::SupportedTargets() & AtOrBelow;
  }
  return static_cast<std::uint64_t>(HWY_CHOSEN_TARGET_SHIFT(Runs) | HWY_CHOSEN_TARGET_MASK_SCALAR);
}

// The choice in one word, so that a reader never sees half of a change: the chosen-target mask
// in the low bits, and whether the plain kernels run. Without a vector target the plain
// kernels run from the start, and every file takes its fallback.
constexpr std::uint64_t PlainBit = std::uint64_t{1} << 63;
std::atomic<std::uint64_t>& Choice() {
  static std::atomic<std::uint64_t> Word{[] {
    const TOffered& O = Offered();
    if (O.Targets.empty()) return ChosenMask(0) | PlainBit;
    return ChosenMask(O.Targets.front());
  }()};
  return Word;
}

}  // namespace

bool PlainKernels() noexcept {
  return (Choice().load(std::memory_order_relaxed) & PlainBit) != 0;
}

std::size_t DispatchIndex(std::int64_t Compiled) noexcept {
  const std::uint64_t Mask = Choice().load(std::memory_order_relaxed) & ~PlainBit;
  // The fallback's bit is in both: the mask is never empty.
  return hwy::Num0BitsBelowLS1Bit_Nonzero64(Mask & static_cast<std::uint64_t>(Compiled));
}

const std::vector<std::string>& OfferedVectorTargets() {
  return Offered().Names;
}

HWY_EXPORT(DispatchedTarget);

std::string ActiveVectorTarget() {
  return PlainKernels() ? "scalar" : VISTREL_DISPATCH(DispatchedTarget)();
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
  std::atomic<std::uint64_t>& Choice = detail::Choice();
  if (Name == "scalar") {
    // The vector entry stays: the plain path may still call a vector body.
    Choice.fetch_or(detail::PlainBit, std::memory_order_relaxed);
    return;
  }
  for (std::size_t I = 0; I < Offered.Names.size(); ++I) {
    if (Offered.Names[I] != Name) continue;
    Choice.store(detail::ChosenMask(Offered.Targets[I]), std::memory_order_relaxed);
    return;
  }
  throw EVectorTarget(Name);
}

}  // namespace Vistrl

#endif  // HWY_ONCE
