#include "platform/SysUtils.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
std::uint32_t GFaultCountdown = 0;
std::size_t GBlocksInUse = 0;
int GScribble = -1;
}  // namespace

void* GetMem(std::size_t Size) {
  if (Size == 0) return nullptr;
  if (GFaultCountdown != 0 && --GFaultCountdown == 0) throw EOutOfMemory();
  void* P = std::malloc(Size);
  if (P == nullptr) throw EOutOfMemory();
  ++GBlocksInUse;
  if (GScribble >= 0) std::memset(P, GScribble, Size);
  return P;
}

void FreeMem(void* P) noexcept {
  if (P == nullptr) return;
  --GBlocksInUse;
  std::free(P);
}

void SetGetMemFault(std::uint32_t Countdown) noexcept { GFaultCountdown = Countdown; }

void SetGetMemScribble(int Byte) noexcept { GScribble = Byte >= 0 && Byte <= 255 ? Byte : -1; }

std::size_t GetMemBlocksInUse() noexcept { return GBlocksInUse; }

long double RoundToEven(long double X) noexcept {
  // rint honours the current rounding mode, which the program never changes from
  // round-to-nearest-even; unlike nearbyint it need not save and restore the FPU state.
  return std::rintl(X);
}

std::int32_t RoundToInt32(long double X) {
  const long double R = RoundToEven(X);
  if (!(R >= -2147483648.0L && R <= 2147483647.0L)) throw EInvalidOp();
  return static_cast<std::int32_t>(R);
}

float ToSingle(long double X) {
  const float F = static_cast<float>(X);
  if (std::isinf(F) && std::isfinite(X)) throw EOverflow();
  return F;
}

}  // namespace platform
