// pixman's Porter-Duff operators on 32-bit pictures (a8r8g8b8, opaque), with a solid mask of
// the operand's alpha, in place on the destination.
#include <pixman.h>

#include <vector>

#include "bench/BenchSupport.h"

namespace {

void AddPeer(const std::string& Operation, pixman_op_t Op) {
  for (const bench::TSize Size : bench::Sizes)
    bench::AddRow({Operation, bench::TMode::Peer, Size, {}}, [=](benchmark::State& State) {
      const std::size_t Count = std::size_t(Size.Width) * std::size_t(Size.Height);
      std::vector<std::uint32_t> Source(Count), Destination(Count);
      bench::FillRandom(reinterpret_cast<std::uint8_t*>(Source.data()), 4 * Count, 7);
      bench::FillRandom(reinterpret_cast<std::uint8_t*>(Destination.data()), 4 * Count, 8);
      for (std::uint32_t& P : Source)
        P |= 0xFF000000u;
      for (std::uint32_t& P : Destination)
        P |= 0xFF000000u;
      const int Stride = 4 * Size.Width;
      pixman_image_t* Src =
          pixman_image_create_bits(PIXMAN_a8r8g8b8, Size.Width, Size.Height, Source.data(), Stride);
      pixman_image_t* Dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, Size.Width, Size.Height,
                                                     Destination.data(), Stride);
      const pixman_color_t Alpha{0, 0, 0, 0x8000};
      pixman_image_t* Mask = pixman_image_create_solid_fill(&Alpha);
      bench::ResetPeakResident();
      for (auto _ : State) {
        pixman_image_composite32(Op, Src, Mask, Dst, 0, 0, 0, 0, 0, 0, Size.Width, Size.Height);
        benchmark::ClobberMemory();
      }
      pixman_image_unref(Mask);
      pixman_image_unref(Dst);
      pixman_image_unref(Src);
    });
}

const bool Registered = [] {
  AddPeer("pixman over", PIXMAN_OP_OVER);
  AddPeer("pixman in", PIXMAN_OP_IN);
  AddPeer("pixman out", PIXMAN_OP_OUT);
  AddPeer("pixman atop", PIXMAN_OP_ATOP);
  AddPeer("pixman xor", PIXMAN_OP_XOR);
  AddPeer("pixman add", PIXMAN_OP_ADD);
  return true;
}();

}  // namespace
