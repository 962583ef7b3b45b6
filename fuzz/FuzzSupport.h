// What every libFuzzer harness shares: the entry points, the way a finding is reported,
// and helpers for seeds.
//
// A harness lets the library's own errors (platform::Exception and its subclasses)
// through as the ordinary refusal of bad input. Anything else is a finding: another
// exception escapes and terminates, a broken property aborts through Finding, and the
// sanitizers report the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using TSeeds = std::vector<std::vector<std::uint8_t>>;

// The text with bytes outside printable ASCII written as \xNN, for reports.
inline std::string Printable(std::string_view S) {
  std::string Out;
  for (char C : S) {
    const auto U = static_cast<unsigned char>(C);
    if (U >= 32 && U < 127 && C != '\\') {
      Out += C;
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof Buffer, "\\x%02X", U);
      Out += Buffer;
    }
  }
  return Out;
}

[[noreturn]] inline void Finding(const char* What, std::string_view Input) {
  std::fprintf(stderr, "FINDING: %s\n  input: \"%s\"\n", What, Printable(Input).c_str());
  std::abort();
}

inline void Check(bool Holds, const char* What, std::string_view Input) {
  if (!Holds) Finding(What, Input);
}

inline std::string AsText(const std::uint8_t* Data, std::size_t Size) {
  return std::string(reinterpret_cast<const char*>(Data), Size);
}

inline TSeeds SeedsOfTexts(std::initializer_list<std::string_view> Texts) {
  TSeeds Seeds;
  for (std::string_view T : Texts)
    Seeds.emplace_back(T.begin(), T.end());
  return Seeds;
}

}  // namespace fuzz

// Every harness defines both: the input's test, and the seeds its corpus starts from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);
fuzz::TSeeds FuzzSeeds();
// A harness may define this too: called once every seed has been replayed, it checks what the
// seeds as a whole must have reached (every operation of the table, say), through Finding.
void FuzzSeedsReplayed() __attribute__((weak));
