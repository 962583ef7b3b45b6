// The component's test program. --vector-target=NAME runs every test on that vector target
// (one of Vistrl::VectorTargets()); without it the operations run on the best one.
// --rounding=upward|downward|towardzero runs every test with that rounding mode set, as a
// caller may leave it: the operations must give the bytes of round-to-nearest all the same.
// --list-vector-targets prints the targets, one a line, and runs nothing.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <string>

#include "component/Vistrl.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr const char* Option = "--vector-target=";
  constexpr const char* Rounding = "--rounding=";
  int Mode = FE_TONEAREST;
  for (int I = 1; I < argc; ++I) {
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
    try {
      Vistrl::UseVectorTarget(argv[I] + std::strlen(Option));
    } catch (const Vistrl::EVectorTarget& E) {
      std::fprintf(stderr, "%s\n", E.what());
      return 2;
    }
  }
  std::fesetround(Mode);
  return RUN_ALL_TESTS();
}
