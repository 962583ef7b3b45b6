// The component's test program. --vector-target=NAME runs every test on that vector target
// (one of Vistrl::VectorTargets()); without it the operations run on the best one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "component/Vistrl.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  constexpr const char* Option = "--vector-target=";
  for (int I = 1; I < argc; ++I) {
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
  return RUN_ALL_TESTS();
}
