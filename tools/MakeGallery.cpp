// MakeGallery: the page docs/gallery.md and its pictures. Every picture is made by running
// TVistrel itself on the demonstration's two pictures, so the gallery shows what the code does
// today and cannot drift from it.
//
//   MakeGallery DEMO DOCS          reads DEMO/Picture1.bmp and DEMO/Picture2.bmp; writes
//                                  DOCS/gallery.md and DOCS/gallery/*.png, after removing the
//                                  PNG files already in DOCS/gallery
//   MakeGallery png IN.bmp OUT.png writes one BMP file as PNG, encoded as the gallery's are
//
// Regenerating the committed gallery is one command, from the top of the source tree:
//
//   cmake --build --preset default --target MakeGallery && build/default/tools/MakeGallery demo
//   docs
//
// Besides the gallery's own pictures, DOCS/gallery/example.png is what docs/example.cpp (the
// README's example) writes from Picture1.bmp, worked out here with one bracket per call; the
// consumer tests run the example itself and compare its output with this file.
//
// Besides, DOCS/gallery/logo.png is a logo with transparency drawn here and
// DOCS/gallery/logo-over-picture1.png that logo composited over Picture1.bmp by the
// four-channel kernels, for the README's section on transparency.
//
// The PNG files hold 8-bit RGB rows (RGBA for the logo), each filtered by the filter whose bytes
// have the least sum of magnitudes, deflated by zlib at level 9 into one IDAT chunk, with no other
// chunk (no time, no gamma): the same pixels always give the same bytes, and a test runs the tool
// again and compares its output with the committed files byte for byte.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlOperations.h"
#include "component/VistrlRows.h"
#include "platform/Graphics.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::TBitmap;
using Vistrl::TVistrel;
namespace Ops = Vistrl::Ops;

// ---------------------------------------------------------------------------------------------
// PNG

void PutBigEndian(Bytes& Out, std::uint32_t Value) {
  for (int Shift = 24; Shift >= 0; Shift -= 8)
    Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
}

void PutChunk(Bytes& Out, const char (&Type)[5], const Bytes& Data) {
  PutBigEndian(Out, static_cast<std::uint32_t>(Data.size()));
  const std::size_t TypeAt = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  // The CRC covers the type and the data.
  const uLong Crc = crc32(0L, Out.data() + TypeAt, static_cast<uInt>(Out.size() - TypeAt));
  PutBigEndian(Out, static_cast<std::uint32_t>(Crc));
}

std::uint8_t Paeth(std::uint8_t A, std::uint8_t B, std::uint8_t C) {
  const int P = int{A} + int{B} - int{C};
  const int PA = std::abs(P - int{A}), PB = std::abs(P - int{B}), PC = std::abs(P - int{C});
  if (PA <= PB && PA <= PC) return A;
  return PB <= PC ? B : C;
}

// Row filtered by filter type Type (0 none, 1 sub, 2 up, 3 average, 4 Paeth), with Prior the
// unfiltered row above (zeros for the first row), Bpp bytes per pixel.
Bytes FilterRow(int Type, const Bytes& Row, const Bytes& Prior, std::size_t Bpp) {
  Bytes Out(Row.size());
  for (std::size_t I = 0; I < Row.size(); ++I) {
    const std::uint8_t Left = I >= Bpp ? Row[I - Bpp] : 0;
    const std::uint8_t Up = Prior[I];
    const std::uint8_t UpLeft = I >= Bpp ? Prior[I - Bpp] : 0;
    std::uint8_t Predicted = 0;
    switch (Type) {
      case 1:
        Predicted = Left;
        break;
      case 2:
        Predicted = Up;
        break;
      case 3:
        Predicted = static_cast<std::uint8_t>((unsigned{Left} + unsigned{Up}) / 2);
        break;
      case 4:
        Predicted = Paeth(Left, Up, UpLeft);
        break;
      default:
        break;
    }
    Out[I] = static_cast<std::uint8_t>(Row[I] - Predicted);
  }
  return Out;
}

// The usual heuristic: the filter whose bytes, read as signed, have the least sum of
// magnitudes; the first such filter on a tie.
std::size_t Cost(const Bytes& Filtered) {
  std::size_t Sum = 0;
  for (const std::uint8_t B : Filtered)
    Sum += B < 128 ? B : 256u - B;
  return Sum;
}

// A picture with alpha is written with it: 8-bit RGBA.
Bytes EncodePng(const TBitmap& Picture) {
  const auto Width = static_cast<std::size_t>(Picture.Width());
  const std::size_t Bpp = Picture.HasAlpha() ? 4 : 3;
  Bytes Raw;
  Bytes Prior(Bpp * Width, 0);
  for (std::int32_t Y = 0; Y < Picture.Height(); ++Y) {
    // The bitmap holds blue, green, red; PNG wants red, green, blue.
    const std::uint8_t* Line = Picture.ScanLine(Y);
    Bytes Row(Bpp * Width);
    for (std::size_t X = 0; X < Width; ++X) {
      Row[Bpp * X] = Line[3 * X + 2];
      Row[Bpp * X + 1] = Line[3 * X + 1];
      Row[Bpp * X + 2] = Line[3 * X];
      if (Bpp == 4) Row[Bpp * X + 3] = Picture.AlphaLine(Y)[X];
    }
    int BestType = 0;
    Bytes Best = FilterRow(0, Row, Prior, Bpp);
    std::size_t BestCost = Cost(Best);
    for (int Type = 1; Type <= 4; ++Type) {
      Bytes Candidate = FilterRow(Type, Row, Prior, Bpp);
      const std::size_t C = Cost(Candidate);
      if (C < BestCost) BestType = Type, Best = std::move(Candidate), BestCost = C;
    }
    Raw.push_back(static_cast<std::uint8_t>(BestType));
    Raw.insert(Raw.end(), Best.begin(), Best.end());
    Prior = std::move(Row);
  }

  uLongf PackedSize = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Packed(PackedSize);
  if (compress2(Packed.data(), &PackedSize, Raw.data(), static_cast<uLong>(Raw.size()), 9) != Z_OK)
    throw std::runtime_error("zlib could not compress a picture");
  Packed.resize(PackedSize);

  Bytes Header;
  PutBigEndian(Header, static_cast<std::uint32_t>(Picture.Width()));
  PutBigEndian(Header, static_cast<std::uint32_t>(Picture.Height()));
  // 8 bits, RGB or RGBA, deflate, filters, no interlace
  Header.insert(Header.end(), {8, static_cast<std::uint8_t>(Bpp == 4 ? 6 : 2), 0, 0, 0});

  Bytes Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(Out, "IHDR", Header);
  PutChunk(Out, "IDAT", Packed);
  PutChunk(Out, "IEND", {});
  return Out;
}

void WriteFile(const fs::path& Name, std::string_view Content) {
  std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
  Out.write(Content.data(), static_cast<std::streamsize>(Content.size()));
  Out.flush();
  if (!Out) throw std::runtime_error("cannot write " + Name.string());
}

void WritePng(const fs::path& Name, const TBitmap& Picture) {
  const Bytes Png = EncodePng(Picture);
  WriteFile(Name, std::string_view(reinterpret_cast<const char*>(Png.data()), Png.size()));
}

// ---------------------------------------------------------------------------------------------
// Pictures

// Half the size, each pixel the mean of a 2 x 2 block rounded to nearest, for the compositing
// matrix, whose thirty cells would make a page of full-size pictures too wide to compare.
void Halve(const TBitmap& Source, TBitmap& Target) {
  Target.SetSize(Source.Width() / 2, Source.Height() / 2);
  for (std::int32_t Y = 0; Y < Target.Height(); ++Y) {
    const std::uint8_t* Upper = Source.ScanLine(2 * Y);
    const std::uint8_t* Lower = Source.ScanLine(2 * Y + 1);
    std::uint8_t* Out = Target.ScanLine(Y);
    for (std::size_t I = 0; I < 3 * static_cast<std::size_t>(Target.Width()); ++I) {
      const std::size_t Left = 2 * (I - I % 3) + I % 3;
      const unsigned Sum = unsigned{Upper[Left]} + Upper[Left + 3] + Lower[Left] + Lower[Left + 3];
      Out[I] = static_cast<std::uint8_t>((Sum + 2) / 4);
    }
  }
}

using TOperation = std::function<void(TVistrel&)>;

// Runs Operation on a fresh component holding a copy of Source, the way an application calls
// it: without holding PixelAccess, so the call acquires, works, writes back and repaints.
void Run(TBitmap& Source, const TOperation& Operation, TBitmap& Result) {
  TVistrel Vistrel(nullptr);
  Vistrel.SetBitmap(&Source);  // a copy: Source stays as it is
  Operation(Vistrel);
  Result.Assign(Vistrel.Bitmap());
}

// ---------------------------------------------------------------------------------------------
// The page

struct TShot {
  std::string Call;  // as the page shows it
  std::string File;  // in DOCS/gallery
  TOperation Operation;
};

struct TEntry {
  std::string Title;
  std::string Text;  // what the operation does, and where its edge lies
  int Picture;       // 1 or 2: the demo picture it runs on
  std::vector<TShot> Shots;
};

struct TSection {
  std::string Title;
  std::vector<TEntry> Entries;
};

std::vector<TSection> Sections() {
  using namespace Vistrl;
  std::vector<TSection> All = {
      {"Arithmetic",
       {{"Add",
         "Adds a signed 16-bit `Amount` to every channel and saturates: sums above 255 stay 255 "
         "and results below 0 stay 0, so the brightest parts go flat white at once.",
         1,
         {{"Add(60)", "add-60.png", [](TVistrel& V) { V.Add(60); }},
          {"Add(-60)", "add-minus-60.png", [](TVistrel& V) { V.Add(-60); }}}},
        {"Subtract",
         "Subtracts `Amount` from every channel, or with `Reverse` every channel from `Amount`, "
         "saturating at both ends: `Subtract(255, true)` is the negative, and `Subtract(300, "
         "true)` turns every channel up to 45 white.",
         2,
         {{"Subtract(100, false)", "subtract-100.png", [](TVistrel& V) { V.Subtract(100, false); }},
          {"Subtract(255, true)", "subtract-255-reverse.png",
           [](TVistrel& V) { V.Subtract(255, true); }},
          {"Subtract(300, true)", "subtract-300-reverse.png",
           [](TVistrel& V) { V.Subtract(300, true); }}}},
        {"Multiply",
         "Scales every channel by `Factor`; the exact product is rounded to the nearest integer "
         "with ties to even (× 0.5 turns 5 into 2 and 7 into 4) and capped at 255, a negative "
         "factor gives black, and a NaN factor is refused with `EInvalidOp`.",
         1,
         {{"Multiply(1.6f)", "multiply-1.6.png", [](TVistrel& V) { V.Multiply(1.6f); }},
          {"Multiply(0.5f)", "multiply-0.5.png", [](TVistrel& V) { V.Multiply(0.5f); }}}},
        {"Square",
         "Squares every channel and saturates: 15 becomes 225 and everything from 16 up becomes "
         "255, so only the deepest shadows keep a colour.",
         1,
         {{"Square()", "square.png", [](TVistrel& V) { V.Square(); }}}}}},
      {"Logic and shifts",
       {{"LogicalAnd, LogicalOr",
         "Keep (AND) or set (OR) the bits of the byte `Mask` in every channel: AND with 0xC0 "
         "leaves four levels per channel, OR with 0x3F lifts every channel to at least 63.",
         2,
         {{"LogicalAnd(0xC0)", "and-c0.png", [](TVistrel& V) { V.LogicalAnd(0xC0); }},
          {"LogicalOr(0x3F)", "or-3f.png", [](TVistrel& V) { V.LogicalOr(0x3F); }}}},
        {"LogicalXor, LogicalNot",
         "Flip the bits of `Mask` (XOR) or all eight bits (NOT, 255 − c) in every channel: XOR "
         "with 0x80 moves each channel by half the range with wrap-around, XOR with 255 is NOT, "
         "and either applied twice restores the picture.",
         2,
         {{"LogicalXor(0x80)", "xor-80.png", [](TVistrel& V) { V.LogicalXor(0x80); }},
          {"LogicalNot()", "not.png", [](TVistrel& V) { V.LogicalNot(); }}}},
        {"ShiftLeft, ShiftRight",
         "Shift every channel by `Count` mod 32 places; bits shifted out of the byte are lost "
         "(`ShiftLeft(1)` turns 128 into 0 and 195 into 134, hence the wrapped colours), 8 to 31 "
         "places make black, and 33 acts as 1.",
         2,
         {{"ShiftLeft(1)", "shift-left-1.png", [](TVistrel& V) { V.ShiftLeft(1); }},
          {"ShiftRight(2)", "shift-right-2.png", [](TVistrel& V) { V.ShiftRight(2); }}}}}},
      {"Mirror",
       {{"Mirror",
         "Flips the picture in place by exchanging pixels: `mkVertical` turns it upside down, "
         "`mkHorizontal` left to right, `mkBoth` by a half turn, and any other stored value acts "
         "as `mkBoth`.",
         2,
         {{"Mirror(mkVertical)", "mirror-vertical.png", [](TVistrel& V) { V.Mirror(mkVertical); }},
          {"Mirror(mkHorizontal)", "mirror-horizontal.png",
           [](TVistrel& V) { V.Mirror(mkHorizontal); }},
          {"Mirror(mkBoth)", "mirror-both.png", [](TVistrel& V) { V.Mirror(mkBoth); }}}}}},
      {"Morphology",
       {{"Erode",
         "Replaces every pixel by the lowest of its 3 × 3 neighbourhood, clipped at the border "
         "and folded in a fixed order, where a neighbour counts as lower when it is lower in at "
         "least two of the three channels (the majority choice, which is not transitive): pixels "
         "are taken whole, never mixed, so a channel can even rise, and the stars go out.",
         1,
         {{"Erode(1)", "erode-1.png", [](TVistrel& V) { V.Erode(1); }},
          {"Erode(3)", "erode-3.png", [](TVistrel& V) { V.Erode(3); }}}},
        {"Dilate",
         "Replaces every pixel by the highest of its clipped 3 × 3 neighbourhood by the same "
         "majority choice: a lone bright pixel grows into a 3 × 3 square per pass (2 × 2 in a "
         "corner), and the stars swell.",
         1,
         {{"Dilate(1)", "dilate-1.png", [](TVistrel& V) { V.Dilate(1); }},
          {"Dilate(3)", "dilate-3.png", [](TVistrel& V) { V.Dilate(3); }}}},
        {"Opening, Closing",
         "`Opening` erodes and then dilates with the same passes, removing bright details smaller "
         "than its window; `Closing` dilates and then erodes, filling dark ones; each half is a "
         "complete operation, written back on its own.",
         2,
         {{"Opening(2)", "opening-2.png", [](TVistrel& V) { V.Opening(2); }},
          {"Closing(2)", "closing-2.png", [](TVistrel& V) { V.Closing(2); }}}}}},
  };
  // The point operations that only the table of operations offers (no method of TVistrel is
  // theirs), each by its own example: an entry of the table brings its place here.
  TSection More{"More point operations", {}};
  for (const Ops::TOperationInfo& Op : Ops::Operations()) {
    if (Op.Channel == nullptr || Op.Kernel != nullptr) continue;
    const Ops::TStep Step =
        Ops::ParseChain(Ops::SplitChainText(Op.Example), {"the table", "a picture", "picture"})[0];
    std::string File = Op.Example;
    std::replace(File.begin(), File.end(), ' ', '-');
    More.Entries.push_back(
        {Op.Name,
         "The tool's `" + Ops::Synopsis(Op) + "`: " + Op.Help + ".",
         1,
         {{Op.Example, File + ".png", [Step](TVistrel& V) { Step.Operation->Call(V, Step); }}}});
  }
  if (!More.Entries.empty()) All.push_back(std::move(More));
  return All;
}

struct TAlphaRow {
  const char* Label;
  const char* FileTag;
  float Alpha1, Alpha2;
  bool Premultiplied;
};

constexpr TAlphaRow AlphaRows[] = {
    {"plain, α1 0.25, α2 1", "plain-0.25-1", 0.25f, 1.0f, false},
    {"plain, α1 0.5, α2 1", "plain-0.5-1", 0.5f, 1.0f, false},
    {"plain, α1 0.75, α2 1", "plain-0.75-1", 0.75f, 1.0f, false},
    {"plain, α1 0.75, α2 0.75", "plain-0.75-0.75", 0.75f, 0.75f, false},
    {"premultiplied, α1 0.75, α2 0.75", "premultiplied-0.75-0.75", 0.75f, 0.75f, true},
};

struct TAlphaColumn {
  const char* Name;
  Vistrl::TAlphaOperation Operation;
  const char* Plain;          // the result for plain colours
  const char* Premultiplied;  // and for colours that carry their alpha already
};

constexpr TAlphaColumn AlphaColumns[] = {
    {"OVER", Vistrl::aoOver, "a α1 + b (1 − α1) α2", "a + b (1 − α1)"},
    {"IN", Vistrl::aoIn, "a α1 α2", "a α2"},
    {"OUT", Vistrl::aoOut, "a α1 (1 − α2)", "a (1 − α2)"},
    {"ATOP", Vistrl::aoAtop, "a α1 α2 + b (1 − α1) α2", "a α2 + b (1 − α1)"},
    {"XOR", Vistrl::aoXor, "a α1 (1 − α2) + b (1 − α1) α2", "a (1 − α2) + b (1 − α1)"},
    {"PLUS", Vistrl::aoPlus, "a α1 + b α2", "a + b"},
};

std::string Lower(std::string Text) {
  for (char& C : Text)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Text;
}

// The anchor a markdown renderer gives a heading of plain words.
std::string Anchor(const std::string& Heading) {
  std::string Result = Lower(Heading);
  for (char& C : Result)
    if (C == ' ') C = '-';
  return Result;
}

std::string Image(const std::string& Alt, const std::string& File) {
  return "![" + Alt + "](gallery/" + File + ")";
}

// What docs/example.cpp does to its input, one call at a time instead of on one held buffer:
// both must give the same picture.
void ExamplePicture(TBitmap& Source, TBitmap& Result) {
  Run(
      Source,
      [](TVistrel& V) {
        V.Mirror(Vistrl::mkHorizontal);
        V.Multiply(1.25f);
        V.Erode(1);
      },
      Result);
  const std::int32_t Bottom = Result.Height() - 1;
  for (std::int32_t X = 0; X < Result.Width(); ++X) {
    std::uint8_t* Low = Result.ScanLine(Bottom) + 3 * X;
    std::uint8_t* High = Result.ScanLine(0) + 3 * X;
    Low[0] = 0, Low[1] = 0, Low[2] = 255;     // red along the bottom row
    High[0] = 255, High[1] = 0, High[2] = 0;  // blue along the top row
  }
}

// A logo the size of Picture: a disc with a ring and a bar across it, its edge smoothed over
// a pixel and a half, and a band of half opacity below it, all on a transparent ground.
void Logo(const TBitmap& Picture, TBitmap& Result) {
  Result.SetSize(Picture.Width(), Picture.Height());
  Result.SetHasAlpha(true);
  const double CX = 0.62 * Picture.Width(), CY = 0.42 * Picture.Height();
  const double Radius = 0.27 * Picture.Height();
  for (std::int32_t Y = 0; Y < Result.Height(); ++Y)
    for (std::int32_t X = 0; X < Result.Width(); ++X) {
      std::uint8_t* P = Result.ScanLine(Y) + 3 * X;
      const double D = std::hypot(X + 0.5 - CX, Y + 0.5 - CY);
      // Coverage of the disc, falling from 1 to 0 across its edge.
      const double Disc = std::clamp((Radius - D) / 1.5 + 0.5, 0.0, 1.0);
      const bool Ring = D > 0.55 * Radius && D < 0.75 * Radius;
      const bool Bar = std::abs(Y + 0.5 - CY) < 0.12 * Radius && D < 0.55 * Radius;
      double Alpha = Disc * (Ring || Bar ? 1.0 : 0.8);
      std::uint8_t Blue = 40, Green = 140, Red = 250;  // orange
      if (Ring || Bar) Blue = 250, Green = 250, Red = 250;
      if (Disc == 0 && Y > 0.8 * Result.Height() && Y < 0.92 * Result.Height()) {
        Alpha = 0.5;  // the band: a quiet blue, half opaque
        Blue = 200, Green = 90, Red = 30;
      }
      P[0] = Blue, P[1] = Green, P[2] = Red;
      Result.AlphaLine(Y)[X] = static_cast<std::uint8_t>(std::lround(255 * Alpha));
    }
}

// Front over Behind, each pixel's own alpha its opacity (the four-channel kernels, as the tool
// runs "blend over BEHIND 1 1" on a picture with alpha).
void Over(const TBitmap& Front, const TBitmap& Behind, TBitmap& Result) {
  const auto Four = [](const TBitmap& B) {
    Bytes Rows;
    for (std::int32_t Y = 0; Y < B.Height(); ++Y)
      for (std::int32_t X = 0; X < B.Width(); ++X) {
        Rows.insert(Rows.end(), B.ScanLine(Y) + 3 * X, B.ScanLine(Y) + 3 * X + 3);
        Rows.push_back(B.HasAlpha() ? B.AlphaLine(Y)[X] : 255);
      }
    return Rows;
  };
  Bytes A = Four(Front);
  const Bytes B = Four(Behind);
  const std::ptrdiff_t Stride = 4 * std::ptrdiff_t{Front.Width()};
  Vistrl::Rows::AlphaBlend({A.data(), Stride}, {B.data(), Stride}, {A.data(), Stride},
                           {Front.Width(), Front.Height(), Vistrl::Rows::chBgra}, Vistrl::aoOver,
                           1.0f, 1.0f, false);
  Result.SetSize(Front.Width(), Front.Height());
  for (std::int32_t Y = 0; Y < Result.Height(); ++Y)
    for (std::int32_t X = 0; X < Result.Width(); ++X)
      std::memcpy(Result.ScanLine(Y) + 3 * X, A.data() + Y * Stride + 4 * X, 3);
}

void MakeGallery(const fs::path& DemoDir, const fs::path& DocsDir) {
  std::array<TBitmap, 3> Pictures;  // index 1 and 2: the demo's pictures
  Pictures[1].LoadFromFile(DemoDir / "Picture1.bmp");
  Pictures[2].LoadFromFile(DemoDir / "Picture2.bmp");

  const fs::path Dir = DocsDir / "gallery";
  fs::create_directories(Dir);
  // Pictures the page no longer shows go too; removed after the listing, not during it.
  std::vector<fs::path> Old;
  for (const fs::directory_entry& Entry : fs::directory_iterator(Dir))
    if (Entry.path().extension() == ".png") Old.push_back(Entry.path());
  for (const fs::path& Name : Old)
    fs::remove(Name);

  WritePng(Dir / "picture1.png", Pictures[1]);
  WritePng(Dir / "picture2.png", Pictures[2]);
  TBitmap Example;
  ExamplePicture(Pictures[1], Example);
  WritePng(Dir / "example.png", Example);
  // The README's transparency: a logo over the first picture.
  TBitmap LogoPicture, Composited;
  Logo(Pictures[1], LogoPicture);
  Over(LogoPicture, Pictures[1], Composited);
  WritePng(Dir / "logo.png", LogoPicture);
  WritePng(Dir / "logo-over-picture1.png", Composited);

  std::ostringstream Page;
  Page << "<!-- Written by tools/MakeGallery.cpp; edit that, not this page. -->\n"
          "# Gallery\n\n"
          "Every operation of `TVistrel`, run by the component itself on the demonstration's two "
          "pictures (240 × 180). The page and its pictures are written by "
          "[`tools/MakeGallery.cpp`](../tools/MakeGallery.cpp); to make them again after "
          "changing an operation, run from the top of the source tree\n\n"
          "```sh\n"
          "cmake --build --preset default --target MakeGallery && "
          "build/default/tools/MakeGallery demo docs\n"
          "```\n\n"
          "and commit what changed. The test `Docs.GalleryIsCurrent` runs the tool again and "
          "compares its output with the committed files byte for byte, so the pictures below "
          "are always what the code does.\n\n"
          "Each call is made as an application makes it, without holding `PixelAccess`: it reads "
          "the bitmap into the pixel buffer, works, writes the buffer back and repaints. The "
          "arithmetic and logic operations change each channel by itself, by the same rule for "
          "all three, so a grey pixel stays grey under every one of them.\n\n";

  const std::vector<TSection> All = Sections();
  Page << "On this page:";
  for (const TSection& Section : All)
    Page << " [" << Section.Title << "](#" << Anchor(Section.Title) << ") ·";
  Page << " [Compositing](#compositing)\n\n";

  for (const TSection& Section : All) {
    Page << "## " << Section.Title << "\n\n";
    for (const TEntry& Entry : Section.Entries) {
      Page << "### " << Entry.Title << "\n\n" << Entry.Text << "\n\n";
      const std::string Before = "picture" + std::to_string(Entry.Picture) + ".png";
      std::string Heads = "| before", Rule = "|---", Cells = "| " + Image("before", Before);
      for (const TShot& Shot : Entry.Shots) {
        TBitmap After;
        Run(Pictures[static_cast<std::size_t>(Entry.Picture)], Shot.Operation, After);
        WritePng(Dir / Shot.File, After);
        Heads += " | `" + Shot.Call + "`";
        Rule += "|---";
        Cells += " | " + Image(Shot.Call, Shot.File);
      }
      Page << Heads << " |\n" << Rule << "|\n" << Cells << " |\n\n";
    }
  }

  // Compositing: the left picture in front (A, the component's own), the right one behind (B,
  // Bitmap2), both at half size.
  std::array<TBitmap, 3> Halves;
  Halve(Pictures[1], Halves[1]);
  Halve(Pictures[2], Halves[2]);
  WritePng(Dir / "alpha-a.png", Halves[1]);
  WritePng(Dir / "alpha-b.png", Halves[2]);
  Page << "## Compositing\n\n"
          "### AlphaBlend\n\n"
          "`AlphaBlend(Bitmap2, Operation, Alpha1, Alpha2, Premultiplied)` composites the "
          "component's picture A (in front, opacity α1) with `Bitmap2` B (behind, opacity α2) by "
          "one of the six Porter-Duff operators, channel by channel in extended precision; each "
          "alpha is clamped to 0 to 1 (a NaN is refused with `EInvalidOp`), every result is "
          "rounded to the nearest integer with ties to even and capped at 255 (which PLUS, and "
          "OVER, ATOP and XOR on premultiplied colours, can pass). IN and OUT never read B; the "
          "others refuse a missing or empty `Bitmap2` with `EVTBitmapConvert` (\"Unable to get "
          "bitmap.\") and one of another size with `EVTBitmapSize` (\"Bitmap sizes are not the "
          "same.\").\n\n"
          "Here A and B are the two pictures at half size (120 × 90, each pixel the mean of a 2 "
          "× 2 block):\n\n"
       << "| A, in front | B, behind |\n|---|---|\n| " << Image("A", "alpha-a.png") << " | "
       << Image("B", "alpha-b.png") << " |\n\n"
       << "The result of each operator, a and b being the same channel of A and B; "
          "`Premultiplied` says that the colours of both pictures carry their alpha already:\n\n"
       << "| `Operation` | plain colours | `Premultiplied` |\n|---|---|---|\n";
  for (const TAlphaColumn& Column : AlphaColumns)
    Page << "| `ao" << Column.Name[0] << Lower(Column.Name + 1) << "` | " << Column.Plain << " | "
         << Column.Premultiplied << " |\n";
  Page << "\nWith α2 = 1, OUT is black, IN is A darkened and XOR is B darkened. The demo's "
          "\"Blend\" button passes α1 from its track bar, α2 = 1 (0.5 for OUT) and plain "
          "colours, so the second row is what it does at the track bar's first position, 50, "
          "for every operator but OUT. The last row takes the two plain pictures as "
          "premultiplied, so OVER and PLUS saturate where their sums pass 255.\n\n";

  Page << "| |";
  for (const TAlphaColumn& Column : AlphaColumns)
    Page << " " << Column.Name << " |";
  Page << "\n|---|";
  for (std::size_t I = 0; I < std::size(AlphaColumns); ++I)
    Page << "---|";
  Page << "\n";
  for (const TAlphaRow& Row : AlphaRows) {
    Page << "| " << Row.Label << " |";
    for (const TAlphaColumn& Column : AlphaColumns) {
      const std::string File =
          "alpha-" + Lower(Column.Name) + "-" + std::string(Row.FileTag) + ".png";
      TBitmap After;
      TBitmap* Behind = &Halves[2];
      Run(
          Halves[1],
          [&](TVistrel& V) {
            V.AlphaBlend(Behind, Column.Operation, Row.Alpha1, Row.Alpha2, Row.Premultiplied);
          },
          After);
      WritePng(Dir / File, After);
      Page << " " << Image(std::string(Column.Name) + ", " + Row.Label, File) << " |";
    }
    Page << "\n";
  }
  WriteFile(DocsDir / "gallery.md", Page.str());
}

int Usage() {
  std::cerr << "usage: MakeGallery DEMO_DIR DOCS_DIR\n"
               "       MakeGallery png IN.bmp OUT.png\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> Args(argv + 1, argv + argc);
  try {
    if (Args.size() == 3 && Args[0] == "png") {
      TBitmap Picture;
      Picture.LoadFromFile(Args[1]);
      WritePng(Args[2], Picture);
    } else if (Args.size() == 2) {
      MakeGallery(Args[0], Args[1]);
    } else {
      return Usage();
    }
  } catch (const std::exception& E) {
    std::cerr << "MakeGallery: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
