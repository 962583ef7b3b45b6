// MakePictures: writes the demonstration's data — its two 240 x 180 pictures, the
// application's icon, and the copies of the pictures stored in the main window's layout.
//
//   MakePictures DIR             everything below, into DIR (normally demo/)
//   MakePictures pictures DIR    writes DIR/Picture1.bmp, DIR/Picture2.bmp and DIR/vistrel.ico
//   MakePictures layout DIR      rewrites the Bitmap.Data blocks of Vistrel1 and Vistrel2 in
//                                DIR/MainUnit.layout from DIR/Picture1.bmp and DIR/Picture2.bmp
//
// Regenerating the committed data is one command, from the top of the source tree:
//
//   cmake --build --preset default --target MakePictures && build/default/tools/MakePictures demo
//
// The pictures are computed with integers only and noise from a fixed hash, so every machine
// writes the same bytes; a test runs the tool again and compares its output with the committed
// files.
//
// Both pictures share one 256-colour table: a 6 x 6 x 6 colour cube and the 40 greys that
// divide each step of the cube's grey axis into nine. Each picture is rendered with 4 x 4
// samples per pixel and reduced to the table by ordered dithering.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using i64 = std::int64_t;
using Bytes = std::vector<std::uint8_t>;

constexpr int PictureWidth = 240;
constexpr int PictureHeight = 180;
// Scene coordinates are eighths of a pixel, so shapes are placed more finely than the samples.
constexpr i64 P = 8;
constexpr int Samples = 4;  // per pixel along each axis

// ---------------------------------------------------------------------------------------------
// Integer helpers

struct TRgb {
  i64 R = 0, G = 0, B = 0;
};

constexpr i64 Clamp(i64 V, i64 Lo, i64 Hi) {
  return V < Lo ? Lo : (V > Hi ? Hi : V);
}

constexpr i64 Abs(i64 V) {
  return V < 0 ? -V : V;
}

// Division that rounds toward minus infinity, for coordinates left of or above the origin.
constexpr i64 FloorDiv(i64 A, i64 B) {
  const i64 Q = A / B;
  return (A % B != 0 && ((A < 0) != (B < 0))) ? Q - 1 : Q;
}

// T of Range along the way from A to B; T is clamped to 0 .. Range.
TRgb Mix(TRgb A, TRgb B, i64 T, i64 Range) {
  T = Clamp(T, 0, Range);
  return TRgb{A.R + (B.R - A.R) * T / Range, A.G + (B.G - A.G) * T / Range,
              A.B + (B.B - A.B) * T / Range};
}

TRgb Scale(TRgb C, i64 Num, i64 Den) {
  return TRgb{C.R * Num / Den, C.G * Num / Den, C.B * Num / Den};
}

TRgb Plus(TRgb A, TRgb B) {
  return TRgb{A.R + B.R, A.G + B.G, A.B + B.B};
}

i64 ISqrt(i64 V) {
  if (V <= 0) return 0;
  auto X = static_cast<std::uint64_t>(V);
  std::uint64_t Result = 0, Bit = std::uint64_t{1} << 62;
  while (Bit > X)
    Bit >>= 2;
  while (Bit != 0) {
    if (X >= Result + Bit) {
      X -= Result + Bit;
      Result = (Result >> 1) + Bit;
    } else {
      Result >>= 1;
    }
    Bit >>= 2;
  }
  return static_cast<i64>(Result);
}

std::uint32_t Hash(i64 X, i64 Y, std::uint32_t Seed) {
  auto H = static_cast<std::uint32_t>(X) * 0x8DA6B343u;
  H ^= static_cast<std::uint32_t>(Y) * 0xD8163841u;
  H ^= Seed * 0xCB1AB31Fu;
  H ^= H >> 15;
  H *= 0x2C1B3C6Du;
  H ^= H >> 12;
  H *= 0x297A2D39u;
  H ^= H >> 15;
  return H;
}

// Smooth value noise in 0 .. 255: hashed lattice values CellX x CellY apart, blended bilinearly.
i64 Noise(i64 X, i64 Y, i64 CellX, i64 CellY, std::uint32_t Seed) {
  const i64 Cx = FloorDiv(X, CellX), Cy = FloorDiv(Y, CellY);
  const i64 Fx = X - Cx * CellX, Fy = Y - Cy * CellY;
  auto At = [&](i64 Dx, i64 Dy) { return static_cast<i64>(Hash(Cx + Dx, Cy + Dy, Seed) & 255u); };
  const i64 Top = At(0, 0) * (CellX - Fx) + At(1, 0) * Fx;
  const i64 Bottom = At(0, 1) * (CellX - Fx) + At(1, 1) * Fx;
  return (Top * (CellY - Fy) + Bottom * Fy) / (CellX * CellY);
}

struct TPoint {
  i64 X, Y;  // in pixels
};

// A polyline through points given in pixels, read at X in scene units; the result is in scene
// units. Outside the first and last points it stays level.
template <std::size_t N>
i64 Polyline(const std::array<TPoint, N>& Points, i64 X) {
  if (X <= Points.front().X * P) return Points.front().Y * P;
  for (std::size_t I = 1; I < N; ++I) {
    const i64 X0 = Points[I - 1].X * P, X1 = Points[I].X * P;
    if (X <= X1)
      return Points[I - 1].Y * P + (Points[I].Y - Points[I - 1].Y) * P * (X - X0) / (X1 - X0);
  }
  return Points.back().Y * P;
}

struct TStop {
  i64 At;  // in pixels
  TRgb Colour;
};

template <std::size_t N>
TRgb Gradient(const std::array<TStop, N>& Stops, i64 Y) {
  if (Y <= Stops.front().At * P) return Stops.front().Colour;
  for (std::size_t I = 1; I < N; ++I)
    if (Y <= Stops[I].At * P)
      return Mix(Stops[I - 1].Colour, Stops[I].Colour, Y - Stops[I - 1].At * P,
                 (Stops[I].At - Stops[I - 1].At) * P);
  return Stops.back().Colour;
}

// Where a point lies in an axis-aligned ellipse, as 0 at the centre to 4096 on its edge and
// more outside; radii in scene units.
i64 EllipseLevel(i64 X, i64 Y, i64 Cx, i64 Cy, i64 Rx, i64 Ry) {
  const i64 Dx = X - Cx, Dy = Y - Cy;
  return (Dx * Dx * 4096) / (Rx * Rx) + (Dy * Dy * 4096) / (Ry * Ry);
}

bool InEllipse(i64 X, i64 Y, i64 Cx, i64 Cy, i64 Rx, i64 Ry) {
  return EllipseLevel(X, Y, Cx, Cy, Rx, Ry) <= 4096;
}

bool InRect(i64 X, i64 Y, i64 Left, i64 Top, i64 Right, i64 Bottom) {
  return X >= Left && X < Right && Y >= Top && Y < Bottom;
}

// Distance in scene units from a point to the segment A-B (all in scene units).
i64 SegmentDistance(i64 X, i64 Y, i64 Ax, i64 Ay, i64 Bx, i64 By) {
  const i64 Dx = Bx - Ax, Dy = By - Ay, Px = X - Ax, Py = Y - Ay;
  const i64 Len2 = Dx * Dx + Dy * Dy;
  const i64 T = Len2 == 0 ? 0 : Clamp((Px * Dx + Py * Dy) * 1024 / Len2, 0, 1024);
  const i64 Ex = Px - Dx * T / 1024, Ey = Py - Dy * T / 1024;
  return ISqrt(Ex * Ex + Ey * Ey);
}

// A lit ball or egg: the surface normal is worked out from where the point lies in the
// ellipse, the light comes from the upper left, a little in front.
TRgb ShadeBall(TRgb Base, i64 X, i64 Y, i64 Cx, i64 Cy, i64 Rx, i64 Ry, i64 Shine) {
  const i64 Nx = (X - Cx) * 1024 / Rx, Ny = (Y - Cy) * 1024 / Ry;
  const i64 Nz = ISqrt(Clamp(1024 * 1024 - Nx * Nx - Ny * Ny, 0, 1024 * 1024));
  // Light (-512, -614, 640) and the half-way vector towards the viewer, both of length 1024.
  const i64 Diffuse = Clamp((-512 * Nx - 614 * Ny + 640 * Nz) / 1024, 0, 1024);
  i64 Highlight = Clamp((-284 * Nx - 341 * Ny + 923 * Nz) / 1024, 0, 1024);
  for (int I = 0; I < 5; ++I)
    Highlight = Highlight * Highlight / 1024;    // to the 32nd power
  const i64 Light = 400 + Diffuse * 840 / 1024;  // of 1024: ambient plus diffuse
  return Plus(Scale(Base, Light, 1024), Scale(TRgb{255, 255, 255}, Highlight * Shine, 1024 * 256));
}

// ---------------------------------------------------------------------------------------------
// The first picture: a sunset over mountains and a lake, with a sailing boat and pines on the
// near shore. The sun stands right of the middle and the big mountain on the left, so every
// mirror shows; the stars are single pixels that an erosion takes away.

constexpr i64 Horizon = 118 * P;
constexpr i64 SunX = 174 * P, SunY = 97 * P, SunR = 15 * P;

i64 FarRidge(i64 X) {
  static constexpr std::array<TPoint, 12> Points{{{0, 90},
                                                  {22, 82},
                                                  {44, 91},
                                                  {68, 78},
                                                  {92, 93},
                                                  {118, 84},
                                                  {140, 96},
                                                  {160, 104},
                                                  {184, 101},
                                                  {206, 88},
                                                  {226, 95},
                                                  {240, 91}}};
  return Polyline(Points, X) + (Noise(X, 0, 5 * P, 1, 11) - 128) * 3 * P / 256;
}

i64 NearRidge(i64 X) {
  static constexpr std::array<TPoint, 12> Points{{{0, 46},
                                                  {14, 33},
                                                  {24, 26},
                                                  {34, 16},
                                                  {44, 27},
                                                  {54, 24},
                                                  {66, 38},
                                                  {84, 56},
                                                  {102, 78},
                                                  {124, 98},
                                                  {146, 112},
                                                  {166, 121}}};
  return Polyline(Points, X) + (Noise(X, 0, 3 * P, 1, 12) - 128) * 2 * P / 256;
}

i64 ShoreLine(i64 X) {
  static constexpr std::array<TPoint, 9> Points{{{0, 140},
                                                 {28, 143},
                                                 {58, 152},
                                                 {90, 161},
                                                 {122, 167},
                                                 {160, 170},
                                                 {196, 166},
                                                 {222, 161},
                                                 {240, 158}}};
  return Polyline(Points, X);
}

std::optional<TRgb> Bird(i64 X, i64 Y, i64 Bx, i64 By, i64 Span) {
  const i64 Ax = Abs(X - Bx * P);
  if (Ax > Span) return std::nullopt;
  // Wings raised: each rises from the body and droops a little at its tip.
  const i64 Wing = By * P - Ax * 3 / 5 + Ax * Ax / (Span * 3);
  if (Abs(Y - Wing) <= P * 6 / 10) return TRgb{34, 20, 44};
  return std::nullopt;
}

// Everything above the water line; the lake mirrors it.
TRgb SunsetSky(i64 X, i64 Y) {
  static constexpr std::array<TStop, 6> Sky{{{0, {14, 16, 62}},
                                             {34, {58, 36, 116}},
                                             {62, {150, 62, 124}},
                                             {86, {232, 104, 72}},
                                             {104, {252, 160, 52}},
                                             {118, {255, 214, 112}}}};
  TRgb C = Gradient(Sky, Y);

  // The glow around the sun.
  const i64 Dx = X - SunX, Dy = Y - SunY, D2 = Dx * Dx + Dy * Dy, G = 84 * P;
  if (D2 < G * G) {
    i64 W = (G * G - D2) * 256 / (G * G);
    W = W * W / 256;
    C = Mix(C, TRgb{255, 228, 150}, W * 3 / 4, 256);
  }

  // Stars, where the sky is dark enough to show them.
  const i64 Px = FloorDiv(X, P), Py = FloorDiv(Y, P);
  if (Py >= 0 && Py < 54) {
    const std::uint32_t H = Hash(Px, Py, 1);
    if (H % 1000u < 9u - static_cast<std::uint32_t>(Py / 7)) {
      const i64 Bright = 150 + static_cast<i64>((H >> 12) % 106u);
      C = Mix(C, TRgb{255, 250, 235}, Bright, 255);
    }
  }

  if (auto B = Bird(X, Y, 118, 40, 5 * P)) return *B;
  if (auto B = Bird(X, Y, 131, 47, 4 * P)) return *B;
  if (auto B = Bird(X, Y, 109, 51, 3 * P)) return *B;

  // A thin cloud across the sun, in front of it.
  if (InEllipse(X, Y, 176 * P, 101 * P, 46 * P, 2 * P)) {
    const i64 L = EllipseLevel(X, Y, 176 * P, 101 * P, 46 * P, 2 * P);
    return Mix(TRgb{236, 112, 96}, TRgb{142, 58, 104}, 4096 - L, 4096);
  }

  if (Dx * Dx + Dy * Dy <= SunR * SunR)
    return Mix(TRgb{255, 252, 226}, TRgb{255, 196, 72}, (Dx * Dx + Dy * Dy) * 256 / (SunR * SunR),
               256);

  // Streaks of cloud lit from below by the sun.
  struct TStreak {
    i64 X, Y, Rx, Ry;
  };
  static constexpr std::array<TStreak, 5> Streaks{{{56 * P, 60 * P, 52 * P, 3 * P},
                                                   {150 * P, 71 * P, 64 * P, 20},
                                                   {212 * P, 56 * P, 34 * P, 14},
                                                   {96 * P, 84 * P, 44 * P, 14},
                                                   {30 * P, 98 * P, 40 * P, 12}}};
  for (const TStreak& S : Streaks) {
    if (!InEllipse(X, Y, S.X, S.Y, S.Rx, S.Ry)) continue;
    const i64 Below = (Y - S.Y + S.Ry) * 256 / (2 * S.Ry);  // 0 at the top, 256 at the bottom
    return Mix(TRgb{118, 54, 112}, TRgb{255, 150, 116}, Below, 256);
  }
  return C;
}

TRgb SunsetAboveWater(i64 X, i64 Y) {
  const i64 Near = NearRidge(X);
  if (Y >= Near && X < 166 * P) {
    // The big mountain. Two spurs run down from its peaks; the faces between and right of
    // them turn to the sun, the face left of the first lies in shadow, and gullies cut all.
    const i64 Wobble = (Noise(0, Y, 1, 4 * P, 16) - 128) * 3 * P / 256;
    const i64 Spur1 = 34 * P + (Y - 16 * P) / 5 + Wobble,
              Spur2 = 54 * P + (Y - 24 * P) / 3 + Wobble;
    const int Face = X < Spur1 ? 0 : (X < Spur2 ? 1 : 2);
    const bool Gully = Noise(X, Y, 2 * P, 10 * P, 17) < 70;
    const i64 Snow = Polyline(std::array<TPoint, 4>{{{0, 44}, {34, 38}, {60, 46}, {90, 62}}}, X) +
                     (Noise(X, 0, 2 * P, 1, 13) - 128) * 7 * P / 256;
    const i64 Grain = Noise(X, Y, 3 * P, 2 * P, 14) - 128;
    static constexpr std::array<TRgb, 3> SnowTone{
        {{150, 128, 196}, {214, 176, 208}, {252, 210, 214}}};
    static constexpr std::array<TRgb, 3> RockTone{{{46, 30, 68}, {84, 46, 84}, {124, 62, 90}}};
    static constexpr std::array<TRgb, 3> FootTone{{{34, 24, 54}, {52, 34, 68}, {74, 42, 78}}};
    const auto F = static_cast<std::size_t>(Gully && Face > 0 ? Face - 1 : Face);
    if (Y < Snow) return Plus(SnowTone[F], TRgb{Grain / 12, Grain / 12, Grain / 14});
    return Plus(Mix(RockTone[F], FootTone[F], Y - Snow, 50 * P),
                TRgb{Grain / 10, Grain / 14, Grain / 10});
  }
  const i64 Far = FarRidge(X);
  if (Y >= Far) {
    const TRgb Haze = Mix(TRgb{122, 66, 126}, TRgb{196, 118, 130}, Y - Far, Horizon - Far + 1);
    return Plus(Haze, TRgb{0, 0, (Noise(X, Y, 4 * P, 3 * P, 15) - 128) / 12});
  }
  return SunsetSky(X, Y);
}

std::optional<TRgb> Boat(i64 X, i64 Y) {
  constexpr i64 Waterline = 134 * P;
  // Hull: a trapezoid, wider at the deck.
  if (Y >= 130 * P && Y < Waterline) {
    const i64 Inset = (Y - 130 * P) * 5 / 4;
    if (X >= 90 * P + Inset && X < 114 * P - Inset / 3) return TRgb{22, 14, 24};
  }
  if (Abs(X - 101 * P) <= P / 2 && Y >= 106 * P && Y < 130 * P) return TRgb{30, 20, 30};
  // Main sail, aft of the mast, and the jib before it.
  if (Y >= 108 * P && Y < 129 * P) {
    const i64 Down = Y - 108 * P;
    if (X > 101 * P + P / 2 && X < 102 * P + Down * 10 / 21) return TRgb{48, 30, 44};
    if (X < 101 * P - P / 2 && X > 100 * P - Down * 8 / 21 && Y > 112 * P) return TRgb{58, 36, 50};
  }
  return std::nullopt;
}

std::optional<TRgb> Pine(i64 X, i64 Y, i64 Cx, i64 Base, i64 Tall) {
  const i64 Top = Base - Tall;
  if (Y < Top || Y >= Base) return std::nullopt;
  if (Abs(X - Cx) <= P && Y > Base - Tall / 6) return TRgb{18, 12, 14};
  const i64 Layer = Tall / 5, Down = Y - Top, In = Down % Layer, Tier = Down / Layer;
  const i64 Half = Tier * Layer / 5 + In * (Tier + 3) / 9 + P / 2;
  const i64 Ragged = (Noise(X, Y, P, P, 21) - 128) * P / 256;
  if (Abs(X - Cx) <= Half + Ragged && Down < Tall - Tall / 6) return TRgb{14, 14, 22};
  return std::nullopt;
}

TRgb Sunset(i64 X, i64 Y) {
  // The near shore: grass and pines in silhouette, the tall ones on the left.
  if (auto T = Pine(X, Y, 22 * P, 144 * P, 62 * P)) return *T;
  if (auto T = Pine(X, Y, 42 * P, 148 * P, 42 * P)) return *T;
  if (auto T = Pine(X, Y, 216 * P, 164 * P, 24 * P)) return *T;
  const i64 Shore = ShoreLine(X);
  const std::uint32_t Blade = Hash(FloorDiv(X, 3), 0, 5);
  const i64 Grass = (Blade % 5u < 2u) ? static_cast<i64>((Blade >> 8) % (6u * P)) : 0;
  if (Y >= Shore - Grass) {
    const i64 Tone = Noise(X, Y, 6 * P, 4 * P, 22);
    return TRgb{14 + Tone / 24, 12 + Tone / 20, 18 + Tone / 28};
  }

  if (auto B = Boat(X, Y)) return *B;

  if (Y < Horizon) return SunsetAboveWater(X, Y);

  // The lake: the scene above mirrored in the water line, each row shifted by a ripple that
  // grows towards the viewer, darkened and cooled.
  const i64 Row = FloorDiv(Y, P), Depth = Y - Horizon;
  const i64 Ripple = (static_cast<i64>(Hash(Row, 0, 7) % 9u) - 4) * Depth / 10;
  TRgb Mirror = SunsetAboveWater(X + Ripple, 2 * Horizon - Y - P / 2);
  // The boat's reflection, broken by the same ripple.
  if (Y >= 134 * P && Y < 154 * P)
    if (Boat(X + Ripple, 2 * 134 * P - Y)) Mirror = Mix(Mirror, TRgb{22, 14, 30}, 160, 256);
  TRgb C{Mirror.R * 68 / 100, Mirror.G * 72 / 100, Mirror.B * 80 / 100 + 18};
  if (Hash(Row, 1, 8) % 4u == 0u) C = Scale(C, 88, 100);
  // Glitter in the sun's path.
  const i64 Path = 7 * P + Depth / 3;
  if (Abs(X - SunX) < Path) {
    const std::uint32_t H = Hash(FloorDiv(X, P), Row, 9);
    if (H % 5u < 2u) C = Mix(C, TRgb{255, 232, 150}, 256 - Abs(X - SunX) * 256 / Path, 256);
  }
  return C;
}

// ---------------------------------------------------------------------------------------------
// The second picture: a still life on a checked tablecloth before a window — a bowl of fruit
// with grapes over its rim, a blue vase of flowers, a lemon, a small painting on the wall.
// It brings the saturated colours, hard straight edges and the light sky of the window.

constexpr i64 TableTop = 112 * P;

std::optional<TRgb> Lemon(i64 X, i64 Y) {
  if (!InEllipse(X, Y, 152 * P, 161 * P, 13 * P, 8 * P)) return std::nullopt;
  return ShadeBall(TRgb{250, 214, 24}, X, Y, 152 * P, 161 * P, 13 * P, 8 * P, 200);
}

std::optional<TRgb> Grapes(i64 X, i64 Y) {
  static constexpr std::array<TPoint, 11> Berries{{{56, 121},
                                                   {64, 119},
                                                   {50, 127},
                                                   {59, 128},
                                                   {67, 127},
                                                   {45, 134},
                                                   {54, 135},
                                                   {63, 135},
                                                   {50, 142},
                                                   {58, 142},
                                                   {54, 149}}};
  // Front berries are listed last; look at them first.
  for (std::size_t I = Berries.size(); I-- > 0;) {
    const i64 Cx = Berries[I].X * P, Cy = Berries[I].Y * P;
    if (InEllipse(X, Y, Cx, Cy, 9 * P / 2, 9 * P / 2))
      return ShadeBall(TRgb{96, 26, 118}, X, Y, Cx, Cy, 9 * P / 2, 9 * P / 2, 255);
  }
  if (SegmentDistance(X, Y, 62 * P, 114 * P, 68 * P, 108 * P) <= P * 6 / 10)
    return TRgb{90, 70, 30};
  return std::nullopt;
}

constexpr i64 BowlX = 94 * P, BowlRim = 124 * P, BowlRx = 46 * P, BowlRimRy = 7 * P;

std::optional<TRgb> BowlFront(i64 X, i64 Y) {
  const bool Body = Y >= BowlRim && InEllipse(X, Y, BowlX, BowlRim, BowlRx, 25 * P) &&
                    !InEllipse(X, Y, BowlX, BowlRim, BowlRx - 2 * P, BowlRimRy - P);
  const bool Foot = InRect(X, Y, BowlX - 15 * P, 146 * P, BowlX + 15 * P, 153 * P);
  if (!Body && !Foot) return std::nullopt;
  const i64 Nx = (X - BowlX) * 1024 / BowlRx;
  const i64 Light = Clamp(900 - Nx * 3 / 8 - Abs(Nx) * Abs(Nx) / 2600, 300, 1024);
  TRgb Porcelain{244, 242, 232};
  if (Body && Y > BowlRim + 5 * P && Y < BowlRim + 8 * P) Porcelain = TRgb{22, 118, 84};
  // A highlight on the glaze, left of the middle.
  const i64 Gleam = Abs(Nx + 520);
  TRgb C = Scale(Porcelain, Light, 1024);
  if (Body && Gleam < 70 && Y > BowlRim + 9 * P) C = TRgb{255, 255, 255};
  if (Foot) C = Scale(C, 80, 100);
  return C;
}

std::optional<TRgb> Fruit(i64 X, i64 Y) {
  struct TFruit {
    i64 X, Y, Rx, Ry;
    TRgb Base;
    i64 Shine;
    bool Dimpled;
  };
  // Front to back.
  static constexpr std::array<TFruit, 4> Fruits{{
      {108 * P, 114 * P, 16 * P, 15 * P, {200, 18, 26}, 255, false},  // apple
      {78 * P, 116 * P, 15 * P, 15 * P, {255, 144, 10}, 120, true},   // orange
      {96 * P, 103 * P, 12 * P, 14 * P, {110, 190, 40}, 160, false},  // pear
      {122 * P, 106 * P, 11 * P, 11 * P, {150, 20, 60}, 255, false},  // plum
  }};
  for (const TFruit& F : Fruits) {
    if (!InEllipse(X, Y, F.X, F.Y, F.Rx, F.Ry)) continue;
    TRgb C = ShadeBall(F.Base, X, Y, F.X, F.Y, F.Rx, F.Ry, F.Shine);
    if (F.Dimpled && Hash(FloorDiv(X, 2 * P), FloorDiv(Y, 2 * P), 31) % 3u == 0u)
      C = Scale(C, 92, 100);
    return C;
  }
  // Stalks.
  if (SegmentDistance(X, Y, 107 * P, 99 * P, 110 * P, 93 * P) <= P / 2) return TRgb{70, 46, 20};
  if (SegmentDistance(X, Y, 96 * P, 89 * P, 94 * P, 84 * P) <= P / 2) return TRgb{70, 46, 20};
  // The bowl's inside, seen over its rim.
  if (InEllipse(X, Y, BowlX, BowlRim, BowlRx, BowlRimRy))
    return Mix(TRgb{150, 148, 140}, TRgb{226, 224, 214}, Y - (BowlRim - BowlRimRy), 2 * BowlRimRy);
  return std::nullopt;
}

constexpr i64 VaseX = 200 * P;

i64 VaseRadius(i64 Y) {
  static constexpr std::array<TPoint, 10> Profile{{{64, 9},
                                                   {67, 9},
                                                   {69, 6},
                                                   {82, 6},
                                                   {94, 15},
                                                   {106, 21},
                                                   {122, 21},
                                                   {136, 16},
                                                   {144, 13},
                                                   {146, 12}}};
  // The profile's points are (height, radius): read it sideways.
  return Polyline(Profile, Y);
}

std::optional<TRgb> Vase(i64 X, i64 Y) {
  if (Y < 64 * P || Y >= 146 * P) return std::nullopt;
  const i64 R = VaseRadius(Y);
  if (Abs(X - VaseX) > R) return std::nullopt;
  const i64 Nx = (X - VaseX) * 1024 / R;
  const i64 Nz = ISqrt(1024 * 1024 - Nx * Nx);
  const i64 Diffuse = Clamp((-600 * Nx + 800 * Nz) / 1024, 0, 1024);
  TRgb Glaze{24, 52, 196};
  // A band of white zigzag round the belly.
  const i64 Around = (X - VaseX) * 40 / R;  // -40 .. 40 across the visible half
  const i64 Zig = Abs((Around + 400) % 10 - 5);
  if (Y >= (110 + Zig / 2) * P && Y < (113 + Zig / 2) * P) Glaze = TRgb{246, 246, 250};
  if (Y >= 64 * P && Y < 67 * P) Glaze = TRgb{40, 72, 210};  // the lip
  TRgb C = Scale(Glaze, 200 + Diffuse * 824 / 1024, 1024);
  const i64 Gleam = Abs(Nx + 480);
  if (Gleam < 110) C = Mix(C, TRgb{255, 255, 255}, 110 - Gleam, 110);
  return C;
}

std::optional<TRgb> Flowers(i64 X, i64 Y) {
  struct TFlower {
    i64 X, Y;
    TRgb Petal, Heart;
  };
  static constexpr std::array<TFlower, 6> Heads{{
      {184, 34, {250, 250, 244}, {240, 190, 0}},
      {200, 22, {230, 24, 44}, {60, 20, 10}},
      {218, 36, {255, 206, 0}, {150, 60, 0}},
      {208, 52, {214, 36, 160}, {255, 230, 60}},
      {186, 54, {255, 122, 0}, {90, 30, 0}},
      {224, 58, {250, 250, 244}, {240, 190, 0}},
  }};
  // Six petals on a hexagon round the heart, radius 6 px.
  static constexpr std::array<TPoint, 6> Petals{
      {{48, 0}, {24, 42}, {-24, 42}, {-48, 0}, {-24, -42}, {24, -42}}};
  for (const TFlower& F : Heads) {
    const i64 Cx = F.X * P, Cy = F.Y * P;
    if (InEllipse(X, Y, Cx, Cy, 3 * P, 3 * P)) {
      const bool Seed = Hash(FloorDiv(X, P), FloorDiv(Y, P), 41) % 3u == 0u;
      return Seed ? Scale(F.Heart, 70, 100) : F.Heart;
    }
    for (const TPoint& O : Petals) {
      const i64 Px = Cx + O.X, Py = Cy + O.Y;
      const i64 L = EllipseLevel(X, Y, Px, Py, 4 * P, 4 * P);
      if (L <= 4096) return Mix(F.Petal, Scale(F.Petal, 72, 100), L, 4096);
    }
  }
  // Stems from the vase's neck to each head, and two leaves.
  for (const TFlower& F : Heads)
    if (SegmentDistance(X, Y, VaseX, 70 * P, F.X * P, F.Y * P) <= P * 6 / 10)
      return TRgb{46, 120, 40};
  if (InEllipse(X, Y, 188 * P, 66 * P, 9 * P, 3 * P)) return TRgb{40, 140, 52};
  if (InEllipse(X, Y, 213 * P, 68 * P, 8 * P, 3 * P)) return TRgb{30, 110, 44};
  return std::nullopt;
}

// How much of the light from the window a point of the tablecloth still gets, of 256.
i64 TableLight(i64 X, i64 Y) {
  struct TShadow {
    i64 X, Y, Rx, Ry;
  };
  static constexpr std::array<TShadow, 3> Shadows{{{112 * P, 155 * P, 50 * P, 7 * P},
                                                   {216 * P, 147 * P, 26 * P, 5 * P},
                                                   {162 * P, 167 * P, 14 * P, 4 * P}}};
  i64 Light = 256;
  for (const TShadow& S : Shadows) {
    const i64 L = EllipseLevel(X, Y, S.X, S.Y, S.Rx, S.Ry);
    if (L < 4096) Light = Light * (150 + 106 * Clamp((L - 2600) * 256 / 1496, 0, 256) / 256) / 256;
  }
  return Light;
}

TRgb Tablecloth(i64 X, i64 Y) {
  // Red and white checks on a plane seen from above the table's back edge.
  const i64 Dy = Y - 30 * P;
  const i64 U = FloorDiv((X - 120 * P) * 1800, Dy);
  const i64 V = FloorDiv(P * 260000, Dy);
  const i64 Cell = 190;
  const bool Red = ((FloorDiv(U, Cell) + FloorDiv(V, Cell * 3 / 4)) & 1) != 0;
  // Gingham: where a red stripe crosses a white one the colour is between the two.
  const bool Stripe = (FloorDiv(U, Cell) & 1) != 0, Band = (FloorDiv(V, Cell * 3 / 4) & 1) != 0;
  TRgb C = Stripe && Band ? TRgb{196, 18, 34} : (Red ? TRgb{232, 120, 126} : TRgb{250, 244, 236});
  C = Scale(C, 210 + (Y - TableTop) * 46 / (180 * P - TableTop), 256);
  return Scale(C, TableLight(X, Y), 256);
}

std::optional<TRgb> Painting(i64 X, i64 Y) {
  constexpr i64 L = 118 * P, T = 14 * P, R = 168 * P, B = 64 * P, F = 4 * P;
  if (!InRect(X, Y, L, T, R, B)) return std::nullopt;
  if (!InRect(X, Y, L + F, T + F, R - F, B - F)) {
    // Gilded frame, lit from the upper left.
    const bool Upper = (X - L) + (Y - T) < (R - X) + (B - Y);
    const i64 Grain = Noise(X, Y, P, P, 51) / 6;
    return Upper ? TRgb{236, 190, 70 + Grain} : TRgb{150, 108, 30 + Grain};
  }
  // A night piece in flat colours: a crescent moon over a peak and a red lighthouse.
  const i64 Px = X - (L + F), Py = Y - (T + F);  // 0 .. 42 x 0 .. 42 px
  if (InEllipse(Px, Py, 30 * P, 11 * P, 7 * P, 7 * P) &&
      !InEllipse(Px, Py, 33 * P, 9 * P, 6 * P, 6 * P))
    return TRgb{255, 230, 40};
  if (InRect(Px, Py, 8 * P, 18 * P, 13 * P, 33 * P) && Py > 18 * P + Abs(Px - 21 * P / 2) / 4) {
    const bool Band = (FloorDiv(Py, 3 * P) & 1) != 0;
    return Band ? TRgb{250, 250, 250} : TRgb{220, 20, 30};
  }
  if (InRect(Px, Py, 7 * P, 15 * P, 14 * P, 18 * P)) return TRgb{255, 250, 150};  // the lamp
  if (Py >= 33 * P) return (FloorDiv(Py, P) & 1) != 0 ? TRgb{10, 40, 120} : TRgb{20, 70, 170};
  if (Py >= 16 * P + Abs(Px - 26 * P)) return Py < 22 * P ? TRgb{240, 240, 250} : TRgb{40, 110, 60};
  return Mix(TRgb{8, 10, 60}, TRgb{40, 60, 150}, Py, 33 * P);
}

std::optional<TRgb> Window(i64 X, i64 Y) {
  constexpr i64 L = 12 * P, T = 8 * P, R = 96 * P, B = 88 * P, F = 5 * P;
  // The sill.
  if (InRect(X, Y, L - 6 * P, B, R + 6 * P, B + 5 * P))
    return Y < B + P ? TRgb{255, 255, 250} : TRgb{224, 220, 210};
  if (InRect(X, Y, L - 6 * P, B + 5 * P, R + 6 * P, B + 7 * P)) return TRgb{150, 136, 110};
  if (!InRect(X, Y, L, T, R, B)) return std::nullopt;
  const i64 Mx = (L + R) / 2, My = (T + B) / 2 - 2 * P;
  const bool Pane =
      InRect(X, Y, L + F, T + F, R - F, B - F) && Abs(X - Mx) >= 2 * P && Abs(Y - My) >= 2 * P;
  if (!Pane) {
    // The frame's inner edges towards the bottom right lie in shadow.
    const bool Shade = (Y >= B - F && Y < B - F + P) || (X >= R - F && X < R - F + P) ||
                       (Y >= My + 2 * P - P && Y < My + 2 * P && X > L + F) ||
                       (X >= Mx + 2 * P - P && X < Mx + 2 * P && Y > T + F);
    return Shade ? TRgb{186, 182, 172} : TRgb{248, 246, 238};
  }
  // Outside: hills under a blue sky with a cloud, and a house with a red roof.
  const i64 Hill = 70 * P + (Noise(X, 0, 9 * P, 1, 61) - 128) * 5 * P / 256 + (X - L) / 12;
  if (InRect(X, Y, 70 * P, 66 * P, 78 * P, 71 * P)) return TRgb{250, 246, 230};
  if (Y >= 61 * P && Y < 66 * P && Abs(X - 74 * P) < (Y - 61 * P) * 6 / 5 + P)
    return TRgb{210, 40, 30};
  if (Y >= Hill) {
    const i64 Fields = Noise(X, Y, 4 * P, 2 * P, 62);
    return Mix(TRgb{96, 186, 70}, TRgb{36, 112, 40}, Y - Hill + Fields * P / 64, 14 * P);
  }
  struct TPuff {
    i64 X, Y, R;
  };
  static constexpr std::array<TPuff, 5> Cloud{{{34 * P, 30 * P, 8 * P},
                                               {44 * P, 24 * P, 10 * P},
                                               {56 * P, 27 * P, 9 * P},
                                               {66 * P, 32 * P, 6 * P},
                                               {48 * P, 33 * P, 7 * P}}};
  for (const TPuff& C : Cloud)
    if (InEllipse(X, Y, C.X, C.Y, C.R, C.R))
      return Mix(TRgb{255, 255, 255}, TRgb{196, 210, 232}, Y - 24 * P, 16 * P);
  return Mix(TRgb{28, 96, 214}, TRgb{168, 210, 250}, Y - T, B - T);
}

TRgb Wall(i64 X, i64 Y) {
  // A wooden rail along the wall above the table.
  if (Y >= 102 * P) {
    if (Y < 103 * P) return TRgb{200, 150, 96};
    const i64 Grain = Noise(X, Y, 12 * P, P / 2, 71) / 8;
    return TRgb{112 + Grain, 70 + Grain / 2, 40};
  }
  // Striped paper, lit by the window and darker away from it.
  const bool Stripe = (X % (9 * P)) < 3 * P;
  TRgb C = Stripe ? TRgb{222, 196, 156} : TRgb{238, 222, 186};
  const i64 Dx = (X - 54 * P) / P, Dy = (Y - 48 * P) / P;
  const i64 Dist = ISqrt(Dx * Dx + Dy * Dy);
  return Scale(C, 256 - Clamp(Dist, 0, 200) * 100 / 200, 256);
}

TRgb StillLife(i64 X, i64 Y) {
  if (auto C = Lemon(X, Y)) return *C;
  if (auto C = Grapes(X, Y)) return *C;
  if (auto C = BowlFront(X, Y)) return *C;
  if (auto C = Fruit(X, Y)) return *C;
  if (auto C = Vase(X, Y)) return *C;
  if (auto C = Flowers(X, Y)) return *C;
  if (Y >= TableTop) {
    // The cloth's back edge throws a thin shadow line onto itself.
    if (Y < TableTop + P) return TRgb{90, 60, 50};
    return Tablecloth(X, Y);
  }
  if (auto C = Painting(X, Y)) return *C;
  if (auto C = Window(X, Y)) return *C;
  return Wall(X, Y);
}

// ---------------------------------------------------------------------------------------------
// Colour table and dithering

constexpr int CubeLevels = 6;
constexpr int GreySteps = 45;  // the grey ramp: 46 levels, every ninth a grey of the cube

struct TPalette {
  std::array<std::array<std::uint8_t, 3>, 256> Rgb{};  // red, green, blue
};

constexpr int CubeIndex(int R, int G, int B) {
  return R * 36 + G * 6 + B;
}

constexpr std::uint8_t GreyLevel(int K) {
  return static_cast<std::uint8_t>((K * 255 + 22) / GreySteps);
}

// The table index of step K of the grey ramp.
constexpr int GreyIndex(int K) {
  if (K % 9 == 0) return CubeIndex(K / 9, K / 9, K / 9);
  return 216 + (K / 9) * 8 + (K % 9) - 1;
}

TPalette MakePalette() {
  TPalette Result;
  for (int R = 0; R < CubeLevels; ++R)
    for (int G = 0; G < CubeLevels; ++G)
      for (int B = 0; B < CubeLevels; ++B)
        Result.Rgb[static_cast<std::size_t>(CubeIndex(R, G, B))] = {
            static_cast<std::uint8_t>(R * 51), static_cast<std::uint8_t>(G * 51),
            static_cast<std::uint8_t>(B * 51)};
  for (int K = 0; K <= GreySteps; ++K) {
    const std::uint8_t V = GreyLevel(K);
    Result.Rgb[static_cast<std::size_t>(GreyIndex(K))] = {V, V, V};
  }
  return Result;
}

constexpr std::array<std::array<int, 8>, 8> Bayer{{{0, 32, 8, 40, 2, 34, 10, 42},
                                                   {48, 16, 56, 24, 50, 18, 58, 26},
                                                   {12, 44, 4, 36, 14, 46, 6, 38},
                                                   {60, 28, 52, 20, 62, 30, 54, 22},
                                                   {3, 35, 11, 43, 1, 33, 9, 41},
                                                   {51, 19, 59, 27, 49, 17, 57, 25},
                                                   {15, 47, 7, 39, 13, 45, 5, 37},
                                                   {63, 31, 55, 23, 61, 29, 53, 21}}};

// One channel value 0 .. 255 reduced to one of Steps + 1 even levels, rounded up where its
// remainder passes the threshold of the pixel's place in the Bayer matrix.
int DitherLevel(i64 Value, int Steps, int Threshold) {
  const i64 Scaled = Clamp(Value, 0, 255) * Steps;
  const i64 Level = Scaled / 255, Fraction = Scaled % 255;
  return static_cast<int>(Level + (Fraction * 128 > (2 * Threshold + 1) * 255 ? 1 : 0));
}

std::uint8_t Dither(TRgb C, int X, int Y) {
  const int Threshold = Bayer[static_cast<std::size_t>(Y % 8)][static_cast<std::size_t>(X % 8)];
  const i64 R = Clamp(C.R, 0, 255), G = Clamp(C.G, 0, 255), B = Clamp(C.B, 0, 255);
  const i64 Hi = std::max({R, G, B}), Lo = std::min({R, G, B});
  // Near-greys use the finer grey ramp, so that snow, porcelain and clouds stay smooth.
  if (Hi - Lo <= 8)
    return static_cast<std::uint8_t>(GreyIndex(DitherLevel((R + G + B) / 3, GreySteps, Threshold)));
  return static_cast<std::uint8_t>(CubeIndex(
      DitherLevel(R, 5, Threshold), DitherLevel(G, 5, Threshold), DitherLevel(B, 5, Threshold)));
}

using TScene = TRgb (*)(i64 X, i64 Y);

// Indexes of the picture, top row first.
std::vector<std::uint8_t> Render(TScene Scene) {
  std::vector<std::uint8_t> Indexes(static_cast<std::size_t>(PictureWidth * PictureHeight));
  for (int Y = 0; Y < PictureHeight; ++Y)
    for (int X = 0; X < PictureWidth; ++X) {
      TRgb Sum;
      for (int Sy = 0; Sy < Samples; ++Sy)
        for (int Sx = 0; Sx < Samples; ++Sx) {
          const i64 Px = X * P + (2 * Sx + 1) * P / (2 * Samples);
          const i64 Py = Y * P + (2 * Sy + 1) * P / (2 * Samples);
          const TRgb C = Scene(Px, Py);
          Sum = Plus(Sum, TRgb{Clamp(C.R, 0, 255), Clamp(C.G, 0, 255), Clamp(C.B, 0, 255)});
        }
      constexpr i64 N = Samples * Samples;
      const TRgb Mean{(Sum.R + N / 2) / N, (Sum.G + N / 2) / N, (Sum.B + N / 2) / N};
      Indexes[static_cast<std::size_t>(Y * PictureWidth + X)] = Dither(Mean, X, Y);
    }
  return Indexes;
}

// ---------------------------------------------------------------------------------------------
// File forms

void Put16(Bytes& Out, std::uint32_t V) {
  Out.push_back(static_cast<std::uint8_t>(V & 0xFFu));
  Out.push_back(static_cast<std::uint8_t>((V >> 8) & 0xFFu));
}

void Put32(Bytes& Out, std::uint32_t V) {
  Put16(Out, V & 0xFFFFu);
  Put16(Out, V >> 16);
}

void PutInfoHeader(Bytes& Out, std::int32_t Width, std::int32_t Height, std::uint16_t BitCount,
                   std::uint32_t ImageSize, std::int32_t PelsPerMeter) {
  Put32(Out, 40);
  Put32(Out, static_cast<std::uint32_t>(Width));
  Put32(Out, static_cast<std::uint32_t>(Height));
  Put16(Out, 1);  // planes
  Put16(Out, BitCount);
  Put32(Out, 0);  // BI_RGB
  Put32(Out, ImageSize);
  Put32(Out, static_cast<std::uint32_t>(PelsPerMeter));
  Put32(Out, static_cast<std::uint32_t>(PelsPerMeter));
  Put32(Out, 0);  // colours used: a full table
  Put32(Out, 0);  // colours important: all
}

// An 8-bit BI_RGB file, rows bottom-up; 240 bytes a row need no padding.
Bytes EncodePicture(const TPalette& Palette, const std::vector<std::uint8_t>& Indexes) {
  constexpr std::uint32_t PixelOffset = 14 + 40 + 256 * 4;
  constexpr std::uint32_t ImageSize = PictureWidth * PictureHeight;
  static_assert(PictureWidth % 4 == 0);
  Bytes Out;
  Out.push_back('B');
  Out.push_back('M');
  Put32(Out, PixelOffset + ImageSize);
  Put32(Out, 0);
  Put32(Out, PixelOffset);
  PutInfoHeader(Out, PictureWidth, PictureHeight, 8, ImageSize, 2835);
  for (const auto& C : Palette.Rgb) {
    Out.push_back(C[2]);
    Out.push_back(C[1]);
    Out.push_back(C[0]);
    Out.push_back(0);
  }
  for (int Y = PictureHeight - 1; Y >= 0; --Y) {
    const auto Row = Indexes.begin() + static_cast<std::ptrdiff_t>(Y * PictureWidth);
    Out.insert(Out.end(), Row, Row + PictureWidth);
  }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// The icon: a framed landscape whose lower right half is shown in negative, as the component
// shows a picture after an operation. One 32 x 32 image in the 16 standard colours.

enum TIconColour : std::uint8_t {
  icBlack,
  icMaroon,
  icGreen,
  icOlive,
  icNavy,
  icPurple,
  icTeal,
  icSilver,
  icGray,
  icRed,
  icLime,
  icYellow,
  icBlue,
  icFuchsia,
  icAqua,
  icWhite
};

constexpr std::array<std::array<std::uint8_t, 3>, 16> IconPalette{{{0, 0, 0},
                                                                   {128, 0, 0},
                                                                   {0, 128, 0},
                                                                   {128, 128, 0},
                                                                   {0, 0, 128},
                                                                   {128, 0, 128},
                                                                   {0, 128, 128},
                                                                   {192, 192, 192},
                                                                   {128, 128, 128},
                                                                   {255, 0, 0},
                                                                   {0, 255, 0},
                                                                   {255, 255, 0},
                                                                   {0, 0, 255},
                                                                   {255, 0, 255},
                                                                   {0, 255, 255},
                                                                   {255, 255, 255}}};

// The standard colour nearest to the inverse of each.
constexpr std::array<TIconColour, 16> NegativeOf{
    {icWhite, icAqua, icFuchsia, icBlue, icYellow, icLime, icRed, icGray, icSilver, icAqua,
     icFuchsia, icBlue, icYellow, icLime, icRed, icBlack}};

// The colour at (X, Y), top row first, or nothing where the icon is transparent.
std::optional<TIconColour> IconPixel(int X, int Y) {
  // Rounded corners.
  const int Cx = X < 3 ? 3 - X : (X > 28 ? X - 28 : 0), Cy = Y < 3 ? 3 - Y : (Y > 28 ? Y - 28 : 0);
  if (Cx * Cx + Cy * Cy > 9) return std::nullopt;
  if (X == 0 || Y == 0 || X == 31 || Y == 31 || Cx * Cx + Cy * Cy > 4) return icBlack;
  if (X <= 2 || Y <= 2 || X >= 29 || Y >= 29) return (X + Y < 31) ? icWhite : icGray;  // bevel
  if (X == 3 || Y == 3 || X == 28 || Y == 28) return icBlack;
  TIconColour C = icAqua;  // sky
  const int Sx = X - 21, Sy = Y - 9;
  if (Sx * Sx + Sy * Sy <= 13) C = icYellow;                       // sun
  if (Y >= 8 + (X > 11 ? X - 11 : 11 - X)) C = icBlue;             // mountain
  if (Y >= 8 + (X > 11 ? X - 11 : 11 - X) && Y < 11) C = icWhite;  // its snow
  if (Y >= 17 + (X - 17) * (X - 17) / 10) C = icGreen;             // hill
  if (Y >= 23 && X < 17 - (Y - 23)) C = icNavy;                    // lake
  if (C == icNavy && (X + 3 * Y) % 6 == 0) C = icTeal;             // ripples
  // Beyond the diagonal the picture is shown in negative.
  if (X + Y > 32) C = NegativeOf[C];
  if (X + Y == 32) C = icBlack;
  return C;
}

Bytes EncodeIcon() {
  constexpr int Size = 32;
  constexpr std::uint32_t XorBytes = Size * Size / 2, AndBytes = Size * 4;  // rows of 16 and 4
  constexpr std::uint32_t ImageBytes = 40 + 16 * 4 + XorBytes + AndBytes;
  Bytes Out;
  Put16(Out, 0);  // reserved
  Put16(Out, 1);  // an icon
  Put16(Out, 1);  // one image
  Out.push_back(Size);
  Out.push_back(Size);
  Out.push_back(16);  // colours
  Out.push_back(0);
  Put16(Out, 1);  // planes
  Put16(Out, 4);  // bits per pixel
  Put32(Out, ImageBytes);
  Put32(Out, 6 + 16);  // where the image starts
  // The image's height counts the colour rows and the transparency mask together.
  PutInfoHeader(Out, Size, 2 * Size, 4, XorBytes + AndBytes, 0);
  for (const auto& C : IconPalette) {
    Out.push_back(C[2]);
    Out.push_back(C[1]);
    Out.push_back(C[0]);
    Out.push_back(0);
  }
  for (int Y = Size - 1; Y >= 0; --Y)
    for (int X = 0; X < Size; X += 2) {
      const auto Left = IconPixel(X, Y).value_or(icBlack),
                 Right = IconPixel(X + 1, Y).value_or(icBlack);
      Out.push_back(static_cast<std::uint8_t>((Left << 4) | Right));
    }
  for (int Y = Size - 1; Y >= 0; --Y)
    for (int X = 0; X < Size; X += 8) {
      std::uint32_t Mask = 0;
      for (int B = 0; B < 8; ++B)
        if (!IconPixel(X + B, Y)) Mask |= 0x80u >> B;
      Out.push_back(static_cast<std::uint8_t>(Mask));
    }
  return Out;
}

// ---------------------------------------------------------------------------------------------
// The main window's layout holds each picture as Bitmap.Data: a 32-bit little-endian byte
// count, then the file, in lines of 64 hexadecimal digits.

std::optional<Bytes> ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  if (!In) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& Name, std::string_view Data) {
  std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
  Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  return static_cast<bool>(Out.flush());
}

bool WriteFile(const std::string& Name, const Bytes& Data) {
  return WriteFile(Name, std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()));
}

std::string_view Trimmed(std::string_view S) {
  const auto First = S.find_first_not_of(" \t\r");
  if (First == std::string_view::npos) return {};
  return S.substr(First, S.find_last_not_of(" \t\r") - First + 1);
}

std::vector<std::string> DataBlock(const std::string& Indent, const Bytes& File) {
  Bytes Data;
  Put32(Data, static_cast<std::uint32_t>(File.size()));
  Data.insert(Data.end(), File.begin(), File.end());
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::vector<std::string> Lines{Indent + "Bitmap.Data = {"};
  for (std::size_t I = 0; I < Data.size(); I += 32) {
    std::string Line = Indent + "  ";
    for (std::size_t J = I; J < Data.size() && J < I + 32; ++J) {
      Line += Hex[Data[J] >> 4];
      Line += Hex[Data[J] & 15];
    }
    Lines.push_back(std::move(Line));
  }
  Lines.back() += '}';
  return Lines;
}

// Replaces the Bitmap.Data block of the component Name; false if the block is not there.
bool ReplaceData(std::vector<std::string>& Lines, const std::string& Name, const Bytes& File) {
  const std::string Header = "object " + Name + ": TVistrel";
  std::size_t I = 0;
  while (I < Lines.size() && Trimmed(Lines[I]) != Header)
    ++I;
  for (++I; I < Lines.size(); ++I) {
    const std::string_view T = Trimmed(Lines[I]);
    if (T == "end" || T.starts_with("object ")) return false;
    if (T.starts_with("Bitmap.Data = {")) break;
  }
  if (I >= Lines.size()) return false;
  std::size_t Close = I;
  while (Close < Lines.size() && Lines[Close].find('}') == std::string::npos)
    ++Close;
  if (Close >= Lines.size()) return false;
  const std::string Indent = Lines[I].substr(0, Lines[I].find('B'));
  const std::vector<std::string> Block = DataBlock(Indent, File);
  Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(I),
              Lines.begin() + static_cast<std::ptrdiff_t>(Close + 1));
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(I), Block.begin(), Block.end());
  return true;
}

int StoreInLayout(const std::string& Dir) {
  const std::string LayoutName = Dir + "/MainUnit.layout";
  const auto Layout = ReadFile(LayoutName);
  if (!Layout) {
    std::cerr << "MakePictures: cannot read " << LayoutName << "\n";
    return 1;
  }
  std::vector<std::string> Lines;
  std::istringstream Text(std::string(Layout->begin(), Layout->end()));
  for (std::string Line; std::getline(Text, Line);)
    Lines.push_back(Line);

  const std::array<std::pair<const char*, const char*>, 2> Pictures{
      {{"Vistrel1", "Picture1.bmp"}, {"Vistrel2", "Picture2.bmp"}}};
  for (const auto& [Component, FileName] : Pictures) {
    const auto File = ReadFile(Dir + "/" + FileName);
    if (!File || File->size() < 2 || (*File)[0] != 'B' || (*File)[1] != 'M') {
      std::cerr << "MakePictures: " << Dir << "/" << FileName << " is missing or not a bitmap\n";
      return 1;
    }
    if (!ReplaceData(Lines, Component, *File)) {
      std::cerr << "MakePictures: " << LayoutName << " has no Bitmap.Data block in " << Component
                << "\n";
      return 1;
    }
  }
  std::string Out;
  for (const std::string& Line : Lines)
    Out += Line + "\n";
  if (!WriteFile(LayoutName, Out)) {
    std::cerr << "MakePictures: cannot write " << LayoutName << "\n";
    return 1;
  }
  return 0;
}

int WritePictures(const std::string& Dir) {
  const TPalette Palette = MakePalette();
  const std::array<std::pair<const char*, Bytes>, 3> Files{{
      {"Picture1.bmp", EncodePicture(Palette, Render(Sunset))},
      {"Picture2.bmp", EncodePicture(Palette, Render(StillLife))},
      {"vistrel.ico", EncodeIcon()},
  }};
  for (const auto& [Name, Data] : Files)
    if (!WriteFile(Dir + "/" + Name, Data)) {
      std::cerr << "MakePictures: cannot write " << Dir << "/" << Name << "\n";
      return 1;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.size() == 1) {
    if (const int Rc = WritePictures(Args[0]); Rc != 0) return Rc;
    return StoreInLayout(Args[0]);
  }
  if (Args.size() == 2 && Args[0] == "pictures") return WritePictures(Args[1]);
  if (Args.size() == 2 && Args[0] == "layout") return StoreInLayout(Args[1]);
  std::cerr << "usage: MakePictures DIR | MakePictures pictures DIR | MakePictures layout DIR\n";
  return 2;
}
