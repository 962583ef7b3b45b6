// The part of Highway's run-time library the component calls, for a build with one target
// (WebAssembly SIMD). Debian's libhwy is built for the host only; with a single compiled
// target there is nothing to detect, and dispatch resolves at compile time.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hwy/highway.h"
#include "hwy/targets.h"

static_assert((HWY_TARGETS & (HWY_TARGETS - 1)) == 0, "this runtime serves one compiled target");

namespace hwy {

namespace {

std::int64_t GTargetsForTest = 0;

}  // namespace

HWY_DLLEXPORT std::int64_t SupportedTargets() {
  return GTargetsForTest != 0 ? GTargetsForTest : HWY_STATIC_TARGET;
}

HWY_DLLEXPORT void DisableTargets(std::int64_t) {}

HWY_DLLEXPORT void SetSupportedTargetsForTest(std::int64_t Targets) {
  GTargetsForTest = Targets;
}

HWY_DLLEXPORT ChosenTarget& GetChosenTarget() {
  static ChosenTarget Chosen;
  return Chosen;
}

HWY_DLLEXPORT HWY_NORETURN void Abort(const char* File, int Line, const char* Format, ...) {
  std::va_list Args;
  va_start(Args, Format);
  std::fprintf(stderr, "Abort at %s:%d: ", File, Line);
  std::vfprintf(stderr, Format, Args);
  va_end(Args);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace hwy
