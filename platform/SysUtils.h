// Run-time library: the exception hierarchy, memory blocks, the extended-precision
// helpers that every exact result of the component goes through, and the conversions
// of typed text to numbers.
#pragma once

#include <cfenv>
#include <cfloat>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// The host's long double is the extended format only where it has its significand, its
// exponent range and its denormals; the configure step also checks that it computes so.
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381 && \
    (defined(__x86_64__) || defined(__i386__))
#define VISTREL_NATIVE_EXTENDED 1
#else
#define VISTREL_NATIVE_EXTENDED 0
#endif

namespace platform {

// Base of every error the class library and the component raise. The message is fixed
// when the exception is created.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EMathError : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};

// Memory blocks. GetMem(0) gives nullptr; FreeMem(nullptr) does nothing. A request that
// cannot be met raises EOutOfMemory. A new block's bytes are unspecified: a large block
// may be one of the last two large ones freed on the calling thread, handed out again to
// spare the system's page faults.
// Any thread may call these at any time; a block may be freed on another thread than the
// one that got it.
void* GetMem(std::size_t Size);
void FreeMem(void* P) noexcept;
// Gives the large blocks that FreeMem keeps for reuse on the calling thread back to the
// system; a thread's kept blocks also go back when the thread ends. A block freed on a
// thread after that (by the destructor of a thread_local or static object) goes straight
// back to the system.
void FreeKeptMem() noexcept;
// For tests: the large blocks FreeMem keeps on the calling thread (0 to 2).
std::size_t KeptMemBlocks() noexcept;

// The system's text for an errno value, as strerror gives it; safe on any thread.
std::string SysErrorMessage(int Error);

// Fault injection for tests: the Countdown-th request from now, on any thread, fails (1:
// the next one); 0 switches the fault off. Requests of size 0 allocate nothing and are not
// counted.
void SetGetMemFault(std::uint32_t Countdown) noexcept;
// For tests: fill every new block, on any thread, with Byte, so that bytes nobody wrote
// show; a value outside 0..255 switches it off.
void SetGetMemScribble(int Byte) noexcept;
// Blocks handed out by GetMem and not yet freed, on every thread.
std::size_t GetMemBlocksInUse() noexcept;

// Extended precision computed with integers: the values of the 80-bit format (a sign, a
// 15-bit exponent, a 64-bit significand with its integer bit, denormals, infinities and
// NaN), every sum, difference, product, quotient and conversion rounded once to nearest
// with ties to even, as the x87 does with its precision set to 64 bits. It depends on no
// floating-point state of the host: not its rounding mode, nor its flush-to-zero, nor what
// its own long double is. A NaN that an operation makes is the x87's default NaN; a NaN
// operand passes through quiet, its payload kept.
class TExtended80 {
 public:
  constexpr TExtended80() noexcept = default;
  // Exact: every such integer fits the significand.
  TExtended80(int V) noexcept : TExtended80(static_cast<std::int64_t>(V)) {}
  TExtended80(unsigned V) noexcept : TExtended80(static_cast<std::uint64_t>(V)) {}
  TExtended80(std::int64_t V) noexcept;
  TExtended80(std::uint64_t V) noexcept;
  // Exact: single and double values are extended values.
  TExtended80(float V) noexcept;
  TExtended80(double V) noexcept;
  // Rounded to nearest, ties to even, where the host's long double is wider. A literal is
  // then rounded twice, once by the compiler; StrToFloat reads text with one rounding.
  TExtended80(long double V) noexcept;

  // The fields of the format: sign and exponent (biased by 16383), and the significand.
  static constexpr TExtended80 FromBits(std::uint16_t SignExponent,
                                        std::uint64_t Significand) noexcept {
    TExtended80 X;
    X.FSignExponent = SignExponent;
    X.FSignificand = Significand;
    return X;
  }
  constexpr std::uint16_t SignExponent() const noexcept { return FSignExponent; }
  constexpr std::uint64_t Significand() const noexcept { return FSignificand; }

  bool IsNaN() const noexcept;
  bool IsInfinite() const noexcept;
  bool IsFinite() const noexcept { return (FSignExponent & 0x7FFF) != 0x7FFF; }
  bool SignBit() const noexcept { return (FSignExponent & 0x8000) != 0; }

  // Rounded to nearest, ties to even; beyond the range an infinity.
  explicit operator float() const noexcept;
  explicit operator double() const noexcept;
  // Exact where the host's long double holds every extended value.
  explicit operator long double() const noexcept;
  // Truncated toward zero, as C++ converts; a NaN or a value beyond the range gives the
  // smallest integer, as the x87 and SSE conversions do.
  explicit operator std::int64_t() const noexcept;
  explicit operator std::int32_t() const noexcept;

  friend TExtended80 operator+(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator-(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator*(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator/(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator-(TExtended80 A) noexcept {
    return FromBits(static_cast<std::uint16_t>(A.FSignExponent ^ 0x8000u), A.FSignificand);
  }
  friend TExtended80 operator+(TExtended80 A) noexcept { return A; }
  TExtended80& operator+=(TExtended80 B) noexcept { return *this = *this + B; }
  TExtended80& operator-=(TExtended80 B) noexcept { return *this = *this - B; }
  TExtended80& operator*=(TExtended80 B) noexcept { return *this = *this * B; }
  TExtended80& operator/=(TExtended80 B) noexcept { return *this = *this / B; }

  // IEEE comparisons: -0 equals +0, a NaN is unordered and equal to nothing.
  friend bool operator==(TExtended80 A, TExtended80 B) noexcept;
  friend std::partial_ordering operator<=>(TExtended80 A, TExtended80 B) noexcept;

  // X rounded to an integral value, ties to even; the sign of a zero is kept.
  friend TExtended80 RoundToIntegral(TExtended80 X) noexcept;
  // X times 2^N, rounded as the format rounds (denormals, overflow to infinity).
  friend TExtended80 Ldexp(TExtended80 X, int N) noexcept;

 private:
  std::uint64_t FSignificand = 0;
  std::uint16_t FSignExponent = 0;
};

// The type of every result that is defined by extended precision: the host's own long
// double where it is the 80-bit format, the integer form everywhere else.
#if VISTREL_NATIVE_EXTENDED
using Extended = long double;
#else
using Extended = TExtended80;
#endif

// The same value in the other form: the native one is reached through its bytes.
#if VISTREL_NATIVE_EXTENDED
TExtended80 ToExtended80(long double X) noexcept;
long double FromExtended80(TExtended80 X) noexcept;
#endif

// Extended-precision helpers. All round to nearest with ties to even whatever rounding mode
// is set.

// X rounded to an integral value; a NaN stays NaN.
Extended RoundToEven(Extended X) noexcept;
// X rounded to a 32-bit integer; NaN, infinities and values beyond the range raise
// EInvalidOp.
std::int32_t RoundToInt32(Extended X);
// X stored as single precision; a finite X beyond the single range raises EOverflow.
// Infinities and NaN pass through unchanged.
float ToSingle(Extended X);
// X times 2^N, exact unless the result leaves the range.
Extended Ldexp(Extended X, int N) noexcept;
// Raises EInvalidOp when X is not a number: what a comparison with NaN does on the x87.
inline void CheckNumber(Extended X) {
  if (!(X == X)) throw EInvalidOp();
}

// While it lives, the calling thread's floating-point environment is the default one:
// round to nearest with ties to even, no flush of denormals to zero, every exception
// masked, and on the x87 its precision at 64 bits. The caller's environment, flags
// included, comes back when it ends. Every operation runs inside one, on every thread it
// uses.
class TDefaultFloatEnvironment {
 public:
  TDefaultFloatEnvironment() noexcept;
  ~TDefaultFloatEnvironment();
  TDefaultFloatEnvironment(const TDefaultFloatEnvironment&) = delete;
  TDefaultFloatEnvironment& operator=(const TDefaultFloatEnvironment&) = delete;

 private:
  std::fenv_t FSaved;
  // Where the caller's environment already is the default one but for SSE flags, only those
  // are kept and given back: the whole environment costs far more to save and load, which
  // adds up on calls over small pictures.
  bool FQuick = false;
  std::uint32_t FMxcsr = 0;
};

// Regional formats that the text conversions follow.
struct TFormatSettings {
  // One byte; "." where the user's settings name none or a separator of several bytes.
  char DecimalSeparator = '.';
};

// Read from the environment (LC_ALL, LC_NUMERIC, LANG) when the library starts. The C
// library's current locale never enters the conversions, so a toolkit that calls
// setlocale cannot change what they accept. The conversions only read it, on any thread; a
// program that changes it (or calls GetFormatSettings) does so before other threads convert.
extern TFormatSettings FormatSettings;

// Reads FormatSettings afresh from the environment without touching the current locale.
void GetFormatSettings();

// Text to extended precision, correctly rounded (nearest, ties to even). Accepted:
// blanks (any character of code 32 or less) around the number, an optional "+" or "-",
// decimal digits with at most one FormatSettings.DecimalSeparator, and an optional
// exponent ("E" or "e", an optional sign, digits). A digit or the separator must follow
// the sign, so "." and "-." are zero. Values too small for a denormal become zero; a
// value that rounds beyond the largest finite one fails, as does every other text:
// EConvertError "'S' is not a valid floating point value".
Extended StrToFloat(const std::string& S);
// As StrToFloat, reporting failure by its result; Value is left alone on failure.
bool TryStrToFloat(const std::string& S, Extended& Value);
// As the two above with Settings' separator in place of the global one's: for text whose
// form is fixed whatever the user's locale (a script's numbers), read without changing what
// the rest of the process reads.
Extended StrToFloat(const std::string& S, const TFormatSettings& Settings);
bool TryStrToFloat(const std::string& S, Extended& Value, const TFormatSettings& Settings);

// Text to a signed 32-bit integer. Accepted: leading blanks (code 32 or less), an
// optional "+" or "-", then decimal digits within the signed 32-bit range, or "$", "0x"
// or "0X" and hexadecimal digits. Unsigned hexadecimal up to FFFFFFFF is read as the
// bit pattern ("$FFFFFFFF" is -1); after "-" its magnitude may reach 80000000. Every
// other text, trailing blanks included, fails: EConvertError "'S' is not a valid
// integer value".
std::int32_t StrToInt(const std::string& S);
bool TryStrToInt(const std::string& S, std::int32_t& Value);

}  // namespace platform
