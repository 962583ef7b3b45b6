// Prints the vector targets that this processor runs among those Highway compiles for, best
// first, as a CMake list, without Highway's own fallbacks: the targets the component's suites
// run under.
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>

int main() {
  const char* Separator = "";
  for (const std::int64_t Target : hwy::SupportedAndGeneratedTargets()) {
    if (Target == HWY_EMU128 || Target == HWY_SCALAR) continue;
    std::printf("%s%s", Separator, hwy::TargetName(Target));
    Separator = ";";
  }
  return 0;
}
