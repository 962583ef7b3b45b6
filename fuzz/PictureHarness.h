// What the PNG and JPEG harnesses share: a load of arbitrary bytes that either refuses them
// through the class library's exceptions, leaving the picture as it was, or gives rows with
// zero padding that survive a save in the format's own writer and a reload. Whatever size a
// file states, its load must also stay within a budget of processor time and of memory
// (measured through the sanitizer's allocation hooks where the harness runs under one): a
// small file that costs minutes or gigabytes is a finding as a crash is.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"

extern "C" {
// The sanitizers' allocation hooks: absent (null) in a build without one.
int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                              void (*Free)(const volatile void*))
    __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* P) __attribute__((weak));
int __sanitizer_get_ownership(const volatile void* P) __attribute__((weak));
}

namespace fuzz {

// Pictures above this many pixels are loaded but not saved again: a file of a few hundred
// bytes may rightly describe hundreds of megabytes.
inline constexpr std::int64_t LargePixels = std::int64_t{1} << 16;

// The heap's bytes in use and their peak since Reset, where the sanitizer's hooks are there.
class THeapWatch {
 public:
  static bool Reset() {
    static const bool Installed = [] {
      if (__sanitizer_install_malloc_and_free_hooks == nullptr ||
          __sanitizer_get_allocated_size == nullptr || __sanitizer_get_ownership == nullptr)
        return false;
      return __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    }();
    Peak.store(Now.load());
    return Installed;
  }
  static std::int64_t Above(std::int64_t Base) { return Peak.load() - Base; }
  static std::int64_t InUse() { return Now.load(); }

 private:
  static void OnMalloc(const volatile void*, std::size_t Size) {
    const std::int64_t N = Now += static_cast<std::int64_t>(Size);
    for (std::int64_t P = Peak.load(); N > P && !Peak.compare_exchange_weak(P, N);) {
    }
  }
  static void OnFree(const volatile void* P) {
    if (P != nullptr && __sanitizer_get_ownership(P))
      Now -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(P));
  }
  static inline std::atomic<std::int64_t> Now{0}, Peak{0};
};

inline double ProcessorSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

// What a load of a file stating Pixels pixels may cost: the picture held, as much again for
// the decoder's own memory, and a margin; two seconds and a little per pixel.
inline std::int64_t MemoryBudget(std::int64_t Pixels, std::size_t Size) {
  return 6 * Pixels + (std::int64_t{64} << 20) + 8 * static_cast<std::int64_t>(Size);
}
inline double TimeBudget(std::int64_t Pixels) {
  return 2.0 + 50e-9 * static_cast<double>(Pixels);
}

// The pixels a BMP header states, 0 if the bytes hold none. The reader recognises a BMP by
// its first two bytes whichever harness hands it the file, and a run-length BMP of a few
// hundred bytes may rightly describe a picture of a hundred megabytes: its load is measured
// against that picture, not against what the harness's own format would state at the same
// offsets.
inline std::int64_t BmpStatedPixels(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 26 || Data[0] != 'B' || Data[1] != 'M') return 0;
  const auto Le = [&](std::size_t At, int Bytes) {
    std::uint32_t V = 0;
    for (int K = Bytes - 1; K >= 0; --K)
      V = V << 8 | Data[At + static_cast<std::size_t>(K)];
    return V;
  };
  std::int64_t Width, Height;
  if (Le(14, 4) == 12) {
    Width = Le(18, 2);
    Height = Le(20, 2);
  } else {
    Width = static_cast<std::int32_t>(Le(18, 4));
    Height = static_cast<std::int32_t>(Le(22, 4));
  }
  const std::int64_t Most = platform::TBitmap::MaxPixels;
  return std::min(Width < 0 ? -Width : Width, Most) * std::min(Height < 0 ? -Height : Height, Most);
}

using TEncoder = std::function<void(const platform::TBitmap&, platform::TByteSink&)>;

inline std::vector<std::uint8_t> PixelsOf(const platform::TBitmap& B) {
  const std::uint8_t* P = B.Bits();
  return std::vector<std::uint8_t>(
      P, P + std::size_t{B.Stride()} * static_cast<std::size_t>(B.Height()));
}

// Loads the input, which states a picture of StatedPixels pixels (0 where it states none that
// can be found); Lossless says whether Encode's file must give the same pixels back.
inline void CheckPicture(const std::uint8_t* Data, std::size_t Size, const TEncoder& Encode,
                         bool Lossless, std::int64_t StatedPixels) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  platform::TBitmap Picture;
  Picture.SetSize(3, 2);
  for (std::int32_t Y = 0; Y < 2; ++Y)
    for (std::int32_t X = 0; X < 9; ++X)
      Picture.ScanLine(Y)[X] = static_cast<std::uint8_t>(0x40 + 9 * Y + X);
  const std::vector<std::uint8_t> Before = PixelsOf(Picture);
  std::istringstream In(std::string(Input), std::ios::binary);
  const std::int64_t Pixels =
      std::min(std::max<std::int64_t>({StatedPixels, BmpStatedPixels(Data, Size), 0}),
               platform::TBitmap::MaxPixels);
  const bool Watched = THeapWatch::Reset();
  const std::int64_t Base = THeapWatch::InUse();
  const double Start = ProcessorSeconds();
  bool Refused = false;
  try {
    Picture.LoadFromStream(In);
  } catch (const platform::Exception&) {
    Refused = true;
  }
  Check(ProcessorSeconds() - Start <= TimeBudget(Pixels),
        "a load took more processor time than its budget", Input);
  Check(!Watched || THeapWatch::Above(Base) <= MemoryBudget(Pixels, Size),
        "a load took more memory than its budget", Input);
  if (Refused) {
    Check(Picture.Width() == 3 && Picture.Height() == 2 && PixelsOf(Picture) == Before,
          "a refused file changed the picture", Input);
    return;
  }
  Check(Picture.Width() > 0 && Picture.Height() > 0 &&
            std::int64_t{Picture.Width()} * Picture.Height() <= platform::TBitmap::MaxPixels,
        "an accepted file gave an impossible size", Input);
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(Picture.Width());
  for (std::int32_t Y = 0; Y < Picture.Height(); ++Y)
    for (std::size_t I = RowBytes; I < Picture.Stride(); ++I)
      Check(Picture.ScanLine(Y)[I] == 0, "row padding is not zero", Input);
  if (std::int64_t{Picture.Width()} * Picture.Height() > LargePixels) return;

  std::ostringstream Out(std::ios::binary);
  {
    platform::TStreamSink Sink(Out);
    try {
      Encode(Picture, Sink);
      Sink.Flush();
    } catch (const platform::Exception&) {
      Finding("a loaded picture cannot be saved", Input);
    }
  }
  platform::TBitmap Again;
  std::istringstream Saved(Out.str(), std::ios::binary);
  try {
    Again.LoadFromStream(Saved);
  } catch (const platform::Exception&) {
    Finding("the saved picture does not load", Input);
  }
  Check(Again.Width() == Picture.Width() && Again.Height() == Picture.Height(),
        "save and reload changed the size", Input);
  if (Lossless)
    Check(PixelsOf(Again) == PixelsOf(Picture), "save and reload changed the picture", Input);
}

}  // namespace fuzz
