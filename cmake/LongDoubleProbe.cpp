// Says which form of extended precision the build uses, and fails (exit 1, with the reason)
// when the host's long double claims to be the 80-bit format but is not it.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381
  // volatile: computed by the processor as the program runs, not by the compiler.
  volatile long double One = 1.0L, Half = 0.5L;
  volatile long double Ulp = 0x1p-63L, HalfUlp = 0x1p-64L;
  unsigned char Bytes[sizeof(long double)] = {};
  const long double Value = One + Half;  // 1.5: significand C000..., exponent 3FFF
  std::memcpy(Bytes, const_cast<const long double*>(&Value), sizeof Value);
  std::uint64_t Significand = 0;
  std::uint16_t Exponent = 0;
  std::memcpy(&Significand, Bytes, 8);
  std::memcpy(&Exponent, Bytes + 8, 2);
  if (Significand != 0xC000000000000000u || Exponent != 0x3FFF) {
    std::puts("long double claims the 80-bit extended format but its bytes are another layout");
    return 1;
  }
  if (!(One + Ulp > One) || One + HalfUlp != One || (One + Ulp) + HalfUlp != One + 2 * Ulp) {
    std::puts(
        "long double claims a 64-bit significand but does not round at its 64th bit "
        "with ties to even (is the x87 precision control set lower?)");
    return 1;
  }
  volatile long double Smallest = 0x1p-16445L;
  if (!(Smallest > 0) || Smallest / 2 != 0 || Smallest * 3 / 2 != 2 * Smallest) {
    std::puts("long double claims the 80-bit extended format but has not its denormals");
    return 1;
  }
  std::puts("the host's long double (80-bit format)");
#else
  std::puts("integers of our own (the host's long double is another format)");
#endif
  return 0;
}
