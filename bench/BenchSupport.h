// What every benchmark row shares: the pictures, the rows of the one table that the program
// prints (each with its peer, compared in the same run), and the measure of peak memory.
//
// A row is named "<operation>/<mode>/<width>x<height>". Our operations run on a buffer held
// before the loop ("held": the operation alone) or with the buffer released ("released":
// every call reads the bitmap and writes it back); peers are the nearest operations of
// other libraries ("peer"); memcpy of a buffer of the same size is the baseline. A row on
// several threads has their count after its mode: "<operation>/parallel/<threads>/<size>" is
// one of ours on that many worker threads, "<peer>/peer/<threads>/<size>" a peer at its own
// default thread count, "memcpy/baseline/<threads>/<size>" the copy split over the threads.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "component/Vistrl.h"

namespace bench {

struct TSize {
  std::int32_t Width, Height;
};
inline constexpr TSize Large{4096, 4096};
inline constexpr TSize Small{256, 256};
inline constexpr TSize Demo{240, 180};
inline constexpr TSize Sizes[] = {Large, Small, Demo};
// The largest picture, for the rows on every core alone.
inline constexpr TSize Huge{8192, 8192};

// Random bytes, the same for a seed every time they are asked for.
void FillRandom(std::uint8_t* Bytes, std::size_t Count, std::uint32_t Seed = 7);

// A picture of random pixels.
inline void FillRandom(platform::TBitmap& B, TSize Size, std::uint32_t Seed = 7) {
  B.SetSize(Size.Width, Size.Height);
  FillRandom(B.Bits(), platform::DibStride24(Size.Width) * static_cast<std::size_t>(Size.Height),
             Seed);
  // The padding stays zero, as a bitmap keeps it.
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(Size.Width);
  for (std::int32_t Y = 0; Y < Size.Height; ++Y)
    std::memset(B.ScanLine(Y) + RowBytes, 0, B.Stride() - RowBytes);
}

// Other: a row of the platform's own (the BMP codec), compared with memcpy alone.
// Parallel: held, on several worker threads.
enum class TMode { Held, Released, Peer, Baseline, Other, Parallel };

struct TRow {
  std::string Operation;
  TMode Mode;
  TSize Size;
  // The operations of the peer rows this row is compared with.
  std::vector<std::string> Peers;
  // The threads the row runs on; 0 for one. A row on several threads is timed by the clock
  // on the wall, as the CPU time of the calling thread leaves out the others'.
  int Threads = 0;
  // Timed by the clock on the wall on one thread too: a library that works on threads of its
  // own (libvips evaluates on a worker even when asked for one) spends no CPU time of the
  // calling thread.
  bool WallClock = false;
};

std::string RowName(const std::string& Operation, TMode Mode, TSize Size, int Threads = 0);

// Registers Body as one row. Body runs the timed loop; the row's pixels per second, its
// peak memory (for the large picture) and its ratios are worked out around it.
void AddRow(const TRow& Row, std::function<void(benchmark::State&)> Body);

// A speed a row is meant to reach: its rate over the faster of Row.Peers (peer rows, or
// "memcpy" for the baseline of its size) at least Minimum. The table prints each target
// under it with the ratio measured and whether it was met. Scale weighs the ratio of pixels
// per second where the target counts something else: 4 / 3 makes a four-channel row's
// ratio to a three-channel one that of bytes per second.
void AddTarget(const TRow& Row, double Minimum, double Scale = 1.0);

// The row of a benchmark name, or nullptr.
const TRow* FindRow(const std::string& Name);

// Registers the held and the released row of one of our operations on each size; Apply
// runs the operation once on a component whose picture is random.
void AddOperation(const std::string& Operation, const std::vector<std::string>& Peers,
                  std::function<void(Vistrl::TVistrel&)> Apply);

// An operation as AddOperation and the compositing rows register it: Run is the body of its
// held row on a picture of any size. The rows on several threads run it again.
struct TOperation {
  std::string Operation;
  std::vector<std::string> Peers;
  std::function<void(benchmark::State&, TSize)> RunHeld;
};
std::vector<TOperation>& Operations();
// A peer as its file registers it (OpenCV's, which has threads of its own): Run is the body
// of its row on a picture of any size, on as many threads as the library is set to.
std::vector<TOperation>& ThreadedPeers();

// Registers rows once every file's own rows are in: Add runs at the start of main, after
// every file has filled Operations() and ThreadedPeers().
void AddLater(std::function<void()> Add);
void AddLaterRows();

// The process's resident memory in bytes: now, and at its peak since the last reset. A row
// resets the peak when its pictures are set up, just before its loop; its peak is then what
// the process held at most during the loop, above what it held when the program started.
std::int64_t ResidentBytes();
std::int64_t PeakResidentBytes();
void ResetPeakResident();
// What the process held when the program started; peaks are reported above it.
void NoteStartMemory();
std::int64_t StartMemory();

}  // namespace bench
