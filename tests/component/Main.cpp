// The component's test program. --vector-target=NAME runs every test on that vector target
// (one of Vistrl::VectorTargets()); without it the operations run on the best one.
// --rounding=upward|downward|towardzero runs every test with that rounding mode set, as a
// caller may leave it: the operations must give the bytes of round-to-nearest all the same.
// --list-vector-targets prints the targets, one a line, and runs nothing.
//
// The build lists the targets of the processor it ran on; the same program may run where
// fewer are offered (under valgrind, or an emulator), and there a target the build listed but
// the processor lacks skips every test with the reason, rather than failing them. A name the
// build never listed is still an error. --lacking=NAME makes this processor look like one
// without NAME, which is how the build checks that skip where valgrind is not at hand.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "component/Vistrl.h"

#ifndef VISTREL_TESTED_TARGETS
#error "VISTREL_TESTED_TARGETS is set by the build"
#endif

namespace {

std::vector<std::string> Split(const std::string& List) {
  std::vector<std::string> Names;
  std::istringstream In(List);
  for (std::string Name; std::getline(In, Name, ',');)
    Names.push_back(Name);
  return Names;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr const char* Option = "--vector-target=";
  constexpr const char* Lacking = "--lacking=";
  for (int I = 1; I < argc; ++I) {
    if (std::strncmp(argv[I], Lacking, std::strlen(Lacking)) != 0) continue;
    // Before anything asks which targets there are: the component reads them once.
    for (int Bit = 0; Bit < 63; ++Bit)
      if (hwy::TargetName(std::int64_t{1} << Bit) == std::string(argv[I] + std::strlen(Lacking)))
        hwy::DisableTargets(std::int64_t{1} << Bit);
  }
  constexpr const char* Rounding = "--rounding=";
  int Mode = FE_TONEAREST;
  for (int I = 1; I < argc; ++I) {
    if (std::strncmp(argv[I], Lacking, std::strlen(Lacking)) == 0) continue;
    if (std::strcmp(argv[I], "--list-vector-targets") == 0) {
      for (const std::string& Name : Vistrl::VectorTargets())
        std::printf("%s\n", Name.c_str());
      return 0;
    }
    if (std::strncmp(argv[I], Rounding, std::strlen(Rounding)) == 0) {
      const std::string Name = argv[I] + std::strlen(Rounding);
      if (Name == "upward") {
        Mode = FE_UPWARD;
      } else if (Name == "downward") {
        Mode = FE_DOWNWARD;
      } else if (Name == "towardzero") {
        Mode = FE_TOWARDZERO;
      } else {
        std::fprintf(stderr, "unknown rounding mode: %s\n", Name.c_str());
        return 2;
      }
      continue;
    }
    if (std::strncmp(argv[I], Option, std::strlen(Option)) != 0) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[I]);
      return 2;
    }
    const std::string Name = argv[I] + std::strlen(Option);
    const std::vector<std::string> Built = Split(VISTREL_TESTED_TARGETS);
    const std::vector<std::string> Offered = Vistrl::VectorTargets();
    if (std::find(Built.begin(), Built.end(), Name) != Built.end() &&
        std::find(Offered.begin(), Offered.end(), Name) == Offered.end()) {
      std::string Have;
      for (const std::string& T : Offered)
        Have += (Have.empty() ? "" : ", ") + T;
      if (GTEST_FLAG_GET(list_tests)) continue;
      // CTest counts a test whose output has this mark as skipped, not passed.
      std::printf(
          "[  SKIPPED ] the vector target %s is not offered by the processor these tests "
          "run on (it offers %s)\n",
          Name.c_str(), Have.c_str());
      return 0;
    }
    try {
      Vistrl::UseVectorTarget(Name);
    } catch (const Vistrl::EVectorTarget& E) {
      std::fprintf(stderr, "%s\n", E.what());
      return 2;
    }
  }
  std::fesetround(Mode);
  return RUN_ALL_TESTS();
}
