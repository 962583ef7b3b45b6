// StrToInt against a reading of the same forms through the standard library's
// from_chars, and against its own printouts of the values it accepts.
#include <charconv>
#include <cstdio>
#include <optional>

#include "FuzzSupport.h"
#include "NumberTexts.h"
#include "platform/SysUtils.h"

namespace {

using fuzz::Check;

std::optional<std::int32_t> Convert(const std::string& S) {
  try {
    return platform::StrToInt(S);
  } catch (const platform::EConvertError& E) {
    Check(E.Message() == "'" + S + "' is not a valid integer value", "refusal without its message",
          S);
    return std::nullopt;
  } catch (const platform::Exception&) {
    return std::nullopt;
  }
}

// Leading blanks, a sign, "$", "0x" or "0X" for hexadecimal, then nothing but digits.
std::optional<std::int32_t> Reference(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S[0]) <= 32)
    S.remove_prefix(1);
  bool Negative = false;
  if (!S.empty() && (S[0] == '+' || S[0] == '-')) {
    Negative = S[0] == '-';
    S.remove_prefix(1);
  }
  int Base = 10;
  if (S.starts_with("$")) {
    Base = 16;
    S.remove_prefix(1);
  } else if (S.starts_with("0x") || S.starts_with("0X")) {
    Base = 16;
    S.remove_prefix(2);
  }
  // from_chars takes no sign for an unsigned type, and must use up the rest.
  if (S.empty() || S[0] == '+' || S[0] == '-') return std::nullopt;
  std::uint64_t Magnitude = 0;
  const std::from_chars_result R = std::from_chars(S.data(), S.data() + S.size(), Magnitude, Base);
  if (R.ec != std::errc() || R.ptr != S.data() + S.size()) return std::nullopt;
  // Unsigned hexadecimal is a bit pattern; everything else a signed value.
  if (Base == 16 && !Negative) {
    if (Magnitude > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Magnitude));
  }
  if (Magnitude > 0x100000000u) return std::nullopt;
  const std::int64_t Value = (Negative ? -1 : 1) * static_cast<std::int64_t>(Magnitude);
  if (Value < INT32_MIN || Value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(Value);
}

void CheckText(const std::string& S) {
  const std::optional<std::int32_t> R = Convert(S);
  Check(R == Reference(S), "differs from the reference reading", S);
  if (!R) return;
  Check(Convert(std::to_string(*R)) == R, "the decimal printout does not read back", S);
  char Hex[16];
  std::snprintf(Hex, sizeof Hex, "$%08X", static_cast<unsigned>(*R));
  Check(Convert(Hex) == R, "the hexadecimal printout does not read back", S);
  Check(Convert(" \t" + S) == R, "leading blanks changed the result", S);
  Check(!Convert(S + " "), "a trailing blank was accepted", S);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  CheckText(fuzz::AsText(Data, Size));
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  return fuzz::NumberTexts();
}
