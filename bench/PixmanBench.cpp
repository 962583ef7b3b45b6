// pixman's Porter-Duff operators with a solid mask of the operand's alpha, in place on the
// destination: on 32-bit pictures without alpha (x8r8g8b8, the format pixman is fastest on,
// "pixman over") and on 24-bit ones like ours (r8g8b8, "pixman over r8g8b8").
#include <pixman.h>

#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Dib.h"

namespace {

void AddPeer(const std::string& Operation, pixman_op_t Op, pixman_format_code_t Format,
             std::uint16_t MaskAlpha = 0x8000) {
  const bool Packed = Format == PIXMAN_r8g8b8;
  const std::string Name = Packed ? Operation + " r8g8b8" : Operation;
  for (const bench::TSize Size : bench::Sizes)
    bench::AddRow({Name, bench::TMode::Peer, Size, {}}, [=](benchmark::State& State) {
      const std::size_t Stride =
          Packed ? platform::DibStride24(Size.Width) : 4 * std::size_t(Size.Width);
      const std::size_t Bytes = Stride * std::size_t(Size.Height);
      // Whole 32-bit words, as pixman addresses its rows.
      std::vector<std::uint32_t> Source((Bytes + 3) / 4), Destination((Bytes + 3) / 4);
      bench::FillRandom(reinterpret_cast<std::uint8_t*>(Source.data()), Bytes, 7);
      bench::FillRandom(reinterpret_cast<std::uint8_t*>(Destination.data()), Bytes, 8);
      const int Pitch = static_cast<int>(Stride);
      pixman_image_t* Src =
          pixman_image_create_bits(Format, Size.Width, Size.Height, Source.data(), Pitch);
      pixman_image_t* Dst =
          pixman_image_create_bits(Format, Size.Width, Size.Height, Destination.data(), Pitch);
      const pixman_color_t Alpha{0, 0, 0, MaskAlpha};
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
  for (const pixman_format_code_t Format : {PIXMAN_x8r8g8b8, PIXMAN_r8g8b8}) {
    AddPeer("pixman over", PIXMAN_OP_OVER, Format);
    AddPeer("pixman in", PIXMAN_OP_IN, Format);
    AddPeer("pixman out", PIXMAN_OP_OUT, Format);
    AddPeer("pixman atop", PIXMAN_OP_ATOP, Format);
    AddPeer("pixman xor", PIXMAN_OP_XOR, Format);
    AddPeer("pixman add", PIXMAN_OP_ADD, Format);
    AddPeer("pixman over opaque", PIXMAN_OP_OVER, Format, 0xFFFF);
    AddPeer("pixman add opaque", PIXMAN_OP_ADD, Format, 0xFFFF);
  }
  return true;
}();

}  // namespace
