// The native peer of the module's step timer: vistrel-web-peer PICTURE CHAIN... prints the
// median milliseconds of each step, one a line, on one thread; vistrel-web-peer --vector-target
// prints the vector target those steps run on.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "component/VistrlOperations.h"
#include "pipeline/Pipeline.h"
#include "platform/SysUtils.h"
#include "web/StepTimer.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--vector-target") {
    std::printf("%s\n", Vistrl::VectorTargets().front().c_str());
    return 0;
  }
  if (argc < 3) {
    std::fputs(
        "usage: vistrel-web-peer PICTURE OPERATION [ARGUMENT...]...\n"
        "       vistrel-web-peer --vector-target\n",
        stderr);
    return 2;
  }
  platform::FormatSettings.DecimalSeparator = '.';
  try {
    std::vector<Vistrl::Ops::TStep> Steps =
        Vistrl::Ops::ParseChain(std::vector<std::string>(argv + 2, argv + argc),
                                {"vistrel-web-peer", "a picture file", "file"});
    std::string Failed;
    Pipeline::LoadPictures(Steps, Failed);
    const std::shared_ptr<platform::TBitmap> Picture = Pipeline::LoadPicture(argv[1]);
    for (const double Ms : VistrelWeb::StepMilliseconds(*Picture, Steps))
      std::printf("%.6f\n", Ms);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "vistrel-web-peer: %s\n", E.what());
    return 1;
  }
}
