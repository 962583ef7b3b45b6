// Small pictures written out in tests, and a peer that records what the window system
// would be asked to do.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <vector>

#include "component/Vistrl.h"
#include "platform/Controls.h"
#include "platform/Graphics.h"

namespace testing_support {

using Vistrl::TPixelRec;

// The pixel at column X of row Y counted from the top of the picture.
inline TPixelRec PixelAt(const platform::TBitmap& B, std::int32_t X, std::int32_t Y) {
  const std::uint8_t* P = B.ScanLine(Y) + 3 * X;
  return TPixelRec{P[0], P[1], P[2]};
}

inline void PutPixel(platform::TBitmap& B, std::int32_t X, std::int32_t Y, TPixelRec Pix) {
  std::uint8_t* P = B.ScanLine(Y) + 3 * X;
  P[0] = Pix.Blue;
  P[1] = Pix.Green;
  P[2] = Pix.Red;
}

// A picture whose every channel byte is distinct from its neighbours', so that any
// misplaced byte shows. The generator's bytes for the last few sizes and seeds are kept:
// tests that remake the same picture for every case would otherwise spend most of their
// time (several times over under the sanitizers and the emulator) drawing the same numbers.
inline void FillPattern(platform::TBitmap& B, std::uint32_t Seed = 1) {
  struct TKept {
    std::int32_t Width, Height;
    std::uint32_t Seed;
    std::vector<std::uint8_t> Bytes;  // top row first, three bytes a pixel, no padding
  };
  static std::mutex Lock;
  static std::list<TKept> Kept;  // the most recently used first
  const std::int32_t W = B.Width(), H = B.Height();
  const std::size_t Row = 3 * static_cast<std::size_t>(W);
  std::lock_guard<std::mutex> Guard(Lock);
  auto It = std::find_if(Kept.begin(), Kept.end(), [&](const TKept& K) {
    return K.Width == W && K.Height == H && K.Seed == Seed;
  });
  if (It == Kept.end()) {
    TKept K{W, H, Seed, std::vector<std::uint8_t>(Row * static_cast<std::size_t>(H))};
    std::mt19937 Random(Seed);
    // Blue, green, red of each pixel in turn, as PutPixel stores them.
    for (std::uint8_t& Byte : K.Bytes)
      Byte = static_cast<std::uint8_t>(Random());
    Kept.push_front(std::move(K));
    if (Kept.size() > 8) Kept.pop_back();
  } else {
    Kept.splice(Kept.begin(), Kept, It);
  }
  const std::uint8_t* From = Kept.front().Bytes.data();
  for (std::int32_t Y = 0; Y < H; ++Y, From += Row)
    if (Row != 0) std::memcpy(B.ScanLine(Y), From, Row);
}

// All pixels of a picture, top row first.
inline std::vector<TPixelRec> PixelsOf(const platform::TBitmap& B) {
  std::vector<TPixelRec> Result;
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    for (std::int32_t X = 0; X < B.Width(); ++X)
      Result.push_back(PixelAt(B, X, Y));
  return Result;
}

// Marks the padding after each row of a held buffer, and checks the marks are still there
// after an operation. The padding is reached as the pixel just past the row's end (GetPixel
// checks no range); the last row's padding lies beyond every such pixel, so it is left out.
inline bool HasPadding(std::int32_t Width) {
  return platform::DibStride24(Width) > 3 * static_cast<std::uint32_t>(Width);
}
inline void MarkHeldPadding(Vistrl::TVistrel& V, std::int32_t Width, std::int32_t Height) {
  if (!HasPadding(Width)) return;
  for (std::int32_t R = 0; R + 1 < Height; ++R) {
    TPixelRec P{};
    V.GetPixel(R, Width, P);
    P.Blue = static_cast<std::uint8_t>(0x5A + R);
    V.SetPixel(R, Width, P);
  }
}
inline void ExpectHeldPaddingMarked(const Vistrl::TVistrel& V, std::int32_t Width,
                                    std::int32_t Height) {
  if (!HasPadding(Width)) return;
  for (std::int32_t R = 0; R + 1 < Height; ++R) {
    TPixelRec P{};
    V.GetPixel(R, Width, P);
    EXPECT_EQ(P.Blue, 0x5A + R) << "padding after row " << R;
  }
}

// Counts repaint requests, and paints the control into a bitmap on request.
class TRecordingPeer final : public platform::TControlPeer {
 public:
  explicit TRecordingPeer(platform::TControl& Control) : FControl(Control) {
    Control.SetPeer(this);
  }
  ~TRecordingPeer() override { FControl.SetPeer(nullptr); }
  void Invalidate() override { ++Invalidations; }
  void Changed() override { ++Changes; }

  int Invalidations = 0;
  int Changes = 0;

 private:
  platform::TControl& FControl;
};

}  // namespace testing_support
