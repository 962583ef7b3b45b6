// Four-channel rows through Vistrl::Rows: every family on four channels against the same
// operation on three (the peer row "rows ... bgr": pixels per second, so a ratio of 0.75 is
// the same bytes per second), and compositing with per-pixel alpha against pixman's OVER on
// a8r8g8b8 (premultiplied) and libvips' composite OVER (plain colours), one core each.
//
// libvips is timed by the clock on the wall: it computes on a worker thread of its own.
#include <pixman.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "component/VistrlRows.h"

#if VISTREL_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace Vistrl;

struct TPicture {
  std::vector<std::uint8_t> Bytes;
  Rows::TShape Shape;
  Rows::TConstRows In() const { return {Bytes.data(), Shape.Width * Shape.Channels}; }
  Rows::TRows Out() { return {Bytes.data(), Shape.Width * Shape.Channels}; }
};

TPicture Random(bench::TSize Size, Rows::TChannels Channels, std::uint32_t Seed) {
  TPicture P{std::vector<std::uint8_t>(static_cast<std::size_t>(Size.Width) *
                                       static_cast<std::size_t>(Size.Height) * Channels),
             {Size.Width, Size.Height, Channels}};
  bench::FillRandom(P.Bytes.data(), P.Bytes.size(), Seed);
  return P;
}

using TRowsOperation = void (*)(Rows::TConstRows, Rows::TRows, Rows::TShape);
struct TCarried {
  const char* Name;
  TRowsOperation Op;
};
const TCarried Carried[] = {
    {"add", [](auto F, auto T, auto S) { Rows::Add(F, T, S, 37); }},
    {"multiply", [](auto F, auto T, auto S) { Rows::Multiply(F, T, S, 0.9f); }},
    {"square", [](auto F, auto T, auto S) { Rows::Square(F, T, S); }},
    {"xor", [](auto F, auto T, auto S) { Rows::LogicalXor(F, T, S, 0x5A); }},
    {"shift left", [](auto F, auto T, auto S) { Rows::ShiftLeft(F, T, S, 3); }},
    {"mirror horizontal", [](auto F, auto T, auto S) { Rows::Mirror(F, T, S, mkHorizontal); }},
    {"mirror both", [](auto F, auto T, auto S) { Rows::Mirror(F, T, S, mkBoth); }},
    {"erode", [](auto F, auto T, auto S) { Rows::Erode(F, T, S, 1); }},
    {"dilate", [](auto F, auto T, auto S) { Rows::Dilate(F, T, S, 1); }},
};

// On one core, and on every core the process may use (the rows split over the worker threads
// as the component's calls split theirs), each beside the three-channel row on as many.
void AddCarried(const TCarried& C) {
  const std::string Four = std::string("rows ") + C.Name + " bgra",
                    Three = std::string("rows ") + C.Name + " bgr";
  const int Cores = Vistrl::AvailableCores();
  for (const bench::TSize Size : {bench::Large, bench::Small}) {
    const auto Run = [=](benchmark::State& State, Rows::TChannels Channels, int Threads) {
      TPicture P = Random(Size, Channels, 7);
      if (Threads > 0) Vistrl::SetWorkerThreads(Threads);
      bench::ResetPeakResident();
      for (auto _ : State) {
        C.Op(P.In(), P.Out(), P.Shape);
        benchmark::ClobberMemory();
      }
      if (Threads > 0) Vistrl::SetWorkerThreads(1);
    };
    for (const int Threads : {0, Cores}) {
      const bench::TRow Row{
          Four, Threads > 0 ? bench::TMode::Parallel : bench::TMode::Held, Size, {Three}, Threads};
      bench::AddRow(Row, [=](benchmark::State& State) { Run(State, Rows::chBgra, Threads); });
      bench::AddRow({Three, bench::TMode::Peer, Size, {}, Threads},
                    [=](benchmark::State& State) { Run(State, Rows::chBgr, Threads); });
      // Bytes per second: a four-channel pixel has a third more of them.
      bench::AddTarget(Row, 1.0, 4.0 / 3.0);
    }
  }
}

// In place on the front picture, as pixman composites onto its destination: the front then
// changes from call to call, which the speed of neither depends on beyond the pairs it meets.
void AddComposite(const std::string& Name, bool Premultiplied, float Alpha1, float Alpha2,
                  const std::vector<std::string>& Peers) {
  for (const bench::TSize Size : {bench::Large, bench::Small})
    bench::AddRow({Name, bench::TMode::Held, Size, Peers}, [=](benchmark::State& State) {
      TPicture A = Random(Size, Rows::chBgra, 7);
      const TPicture B = Random(Size, Rows::chBgra, 8);
      bench::ResetPeakResident();
      for (auto _ : State) {
        Rows::AlphaBlend(A.In(), B.In(), A.Out(), A.Shape, aoOver, Alpha1, Alpha2, Premultiplied);
        benchmark::ClobberMemory();
      }
    });
}

void AddPixman() {
  for (const bench::TSize Size : {bench::Large, bench::Small})
    bench::AddRow(
        {"pixman over a8r8g8b8", bench::TMode::Peer, Size, {}}, [=](benchmark::State& State) {
          const std::size_t Words =
              static_cast<std::size_t>(Size.Width) * static_cast<std::size_t>(Size.Height);
          std::vector<std::uint32_t> Source(Words), Destination(Words);
          bench::FillRandom(reinterpret_cast<std::uint8_t*>(Source.data()), 4 * Words, 7);
          bench::FillRandom(reinterpret_cast<std::uint8_t*>(Destination.data()), 4 * Words, 8);
          const int Pitch = 4 * Size.Width;
          pixman_image_t* Src = pixman_image_create_bits(PIXMAN_a8r8g8b8, Size.Width, Size.Height,
                                                         Source.data(), Pitch);
          pixman_image_t* Dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, Size.Width, Size.Height,
                                                         Destination.data(), Pitch);
          bench::ResetPeakResident();
          for (auto _ : State) {
            pixman_image_composite32(PIXMAN_OP_OVER, Src, nullptr, Dst, 0, 0, 0, 0, 0, 0,
                                     Size.Width, Size.Height);
            benchmark::ClobberMemory();
          }
          pixman_image_unref(Dst);
          pixman_image_unref(Src);
        });
}

#if VISTREL_BENCH_VIPS
// libvips' composite2 of unpremultiplied sRGB pictures, one thread, its result written out to
// memory (which is what makes it compute).
void AddVips() {
  for (const bench::TSize Size : {bench::Large, bench::Small})
    bench::AddRow(
        {"vips composite over", bench::TMode::Peer, Size, {}, 0, true},
        [=](benchmark::State& State) {
          if (VIPS_INIT("vistrel-bench") != 0) {
            State.SkipWithError("libvips did not start");
            return;
          }
          vips_concurrency_set(1);
          // Every call computes: no result of an earlier one is taken from the cache.
          vips_cache_set_max(0);
          const TPicture A = Random(Size, Rows::chBgra, 7), B = Random(Size, Rows::chBgra, 8);
          const auto Wrap = [&](const TPicture& P) {
            VipsImage* Raw = vips_image_new_from_memory(P.Bytes.data(), P.Bytes.size(), Size.Width,
                                                        Size.Height, 4, VIPS_FORMAT_UCHAR);
            VipsImage* Tagged = nullptr;
            vips_copy(Raw, &Tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
            g_object_unref(Raw);
            return Tagged;
          };
          VipsImage* Front = Wrap(A);
          VipsImage* Behind = Wrap(B);
          bench::ResetPeakResident();
          for (auto _ : State) {
            VipsImage* Out = nullptr;
            VipsImage* Bytes = nullptr;
            vips_composite2(Behind, Front, &Out, VIPS_BLEND_MODE_OVER, nullptr);
            vips_cast_uchar(Out, &Bytes, nullptr);
            std::size_t Length = 0;
            void* Memory = vips_image_write_to_memory(Bytes, &Length);
            benchmark::DoNotOptimize(Memory);
            g_free(Memory);
            g_object_unref(Bytes);
            g_object_unref(Out);
          }
          g_object_unref(Behind);
          g_object_unref(Front);
        });
}
#endif

const bool Registered = [] {
  for (const TCarried& C : Carried)
    AddCarried(C);
  AddPixman();
  AddComposite("rows over premultiplied bgra", true, 1, 1, {"pixman over a8r8g8b8"});
  AddComposite("rows over premultiplied bgra 0.6,0.3", true, 0.6f, 0.3f, {"pixman over a8r8g8b8"});
#if VISTREL_BENCH_VIPS
  AddVips();
  const std::vector<std::string> PlainPeers = {"vips composite over"};
#else
  const std::vector<std::string> PlainPeers = {};
#endif
  AddComposite("rows over plain bgra", false, 1, 1, PlainPeers);
  AddComposite("rows over plain bgra 0.6,0.3", false, 0.6f, 0.3f, PlainPeers);
  for (const bench::TSize Size : {bench::Large, bench::Small}) {
    bench::AddTarget(
        {"rows over premultiplied bgra", bench::TMode::Held, Size, {"pixman over a8r8g8b8"}}, 2.0);
    if (!PlainPeers.empty())
      bench::AddTarget({"rows over plain bgra", bench::TMode::Held, Size, PlainPeers}, 2.0);
  }
  return true;
}();

}  // namespace
