// Run-time library: the exception hierarchy, memory blocks, the extended-precision
// helpers that every exact result of the component goes through, and the conversions
// of typed text to numbers.
#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/Extended80.h"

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
// The most that FreeMem keeps for reuse on one thread: the last two large blocks freed there,
// as long as they are no larger than this together (a block freed last stays, if it alone
// fits). A larger block goes straight back to the system.
inline constexpr std::size_t KeptMemMost = std::size_t{128} << 20;
// Gives the large blocks that FreeMem keeps for reuse on the calling thread back to the
// system; a thread's kept blocks also go back when the thread ends. A block freed on a
// thread after that (by the destructor of a thread_local or static object) goes straight
// back to the system.
void FreeKeptMem() noexcept;
// The same for every thread at once, from any thread: a program done with large pictures
// gives back what its threads (its own and the worker threads) keep. Blocks in use stay.
void FreeAllKeptMem() noexcept;
// For tests: the large blocks FreeMem keeps on the calling thread (0 to 2).
std::size_t KeptMemBlocks() noexcept;
// The bytes FreeMem keeps, on every thread.
std::size_t KeptMemBytes() noexcept;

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

// The type of every result that is defined by extended precision: the host's own long
// double where it is the 80-bit format, the integer form everywhere else.
#if VISTREL_NATIVE_EXTENDED
using Extended = long double;
#else
using Extended = TExtended80;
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
  // adds up on calls over small pictures. (x86-64 only: elsewhere the two stay unused.)
  [[maybe_unused]] bool FQuick = false;
  [[maybe_unused]] std::uint32_t FMxcsr = 0;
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
