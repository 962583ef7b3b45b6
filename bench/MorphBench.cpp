// Erosion and dilation, one pass per call, and opening and closing of one, two and four passes,
// held and released, against OpenCV's 3 x 3 rectangle (which takes the minimum or maximum of each
// channel by itself, where ours chooses whole pixels by majority).
#include "bench/BenchSupport.h"
#include "platform/SysUtils.h"

namespace {

using Vistrl::TVistrel;

const bool Registered = [] {
  using bench::AddOperation;
  AddOperation("Erode", {"opencv erode"}, [](TVistrel& V) { V.Erode(1); });
  AddOperation("Dilate", {"opencv dilate"}, [](TVistrel& V) { V.Dilate(1); });
  AddOperation("Opening", {"opencv open"}, [](TVistrel& V) { V.Opening(1); });
  AddOperation("Closing", {"opencv close"}, [](TVistrel& V) { V.Closing(1); });
  // Two passes each way: held, all four go over the picture in one sweep.
  AddOperation("Opening 2", {"opencv open 2"}, [](TVistrel& V) { V.Opening(2); });
  AddOperation("Closing 2", {"opencv close 2"}, [](TVistrel& V) { V.Closing(2); });
  // Four passes each way: OpenCV's time hardly grows with them, ours grows with every pass.
  AddOperation("Opening 4", {"opencv open 4"}, [](TVistrel& V) { V.Opening(4); });
  AddOperation("Closing 4", {"opencv close 4"}, [](TVistrel& V) { V.Closing(4); });
  struct TTarget {
    const char* Name;
    const char* Peer;
    double Minimum;
  };
  for (const TTarget& T :
       {TTarget{"Erode", "opencv erode", 1.0}, TTarget{"Dilate", "opencv dilate", 1.0},
        TTarget{"Opening", "opencv open", 1.2}, TTarget{"Closing", "opencv close", 1.2}})
    for (const bench::TSize Size : {bench::Large, bench::Small})
      for (const bench::TMode Mode : {bench::TMode::Held, bench::TMode::Released})
        bench::AddTarget({T.Name, Mode, Size, {T.Peer}}, T.Minimum);
  // Every pass writes into a block from GetMem: a copy into such a block is the floor under
  // a pass. With the block GetMem keeps, it costs what memcpy costs.
  for (const bench::TSize Size : bench::Sizes)
    bench::AddRow(
        {"memcpy into GetMem", bench::TMode::Baseline, Size, {}}, [Size](benchmark::State& State) {
          const std::size_t Bytes = platform::DibStride24(Size.Width) * std::size_t(Size.Height);
          std::vector<std::uint8_t> From(Bytes, 1);
          bench::ResetPeakResident();
          for (auto _ : State) {
            void* To = platform::GetMem(Bytes);
            std::memcpy(To, From.data(), Bytes);
            benchmark::DoNotOptimize(To);
            benchmark::ClobberMemory();
            platform::FreeMem(To);
          }
        });
  return true;
}();

}  // namespace
