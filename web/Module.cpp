// The WebAssembly module behind the page: the table of operations as JSON, and a chain run
// on RGBA bytes with the tool's own chain reader. The page decodes and encodes picture files;
// here pixels come in as RGBA, top row first, and go back the same way with their alpha: each
// step runs on four channels (web/RgbaSteps.h), its colour channels the tool's bytes, and a
// blend composites with each pixel's own alpha where either picture has some below 255.
//
// Every call returns 0 or, when it fails, 1 with the reason in vistrel_message(); nothing
// leaves as an exception, so one bad chain never stops the module.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlOperations.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "web/RgbaSteps.h"
#include "web/StepTimer.h"

#ifndef VISTREL_VERSION
#error "VISTREL_VERSION is set by the build"
#endif

namespace {

namespace Ops = Vistrl::Ops;
namespace Rows = Vistrl::Rows;

std::string GMessage;
std::string GJson;
std::string GSteps;
// A second picture: its colours as the table hands them to a step, and its alpha, top row
// first (none where every pixel is opaque).
struct TSecond {
  std::shared_ptr<platform::TBitmap> Bitmap;
  std::vector<std::uint8_t> Alpha;
};
// The pictures a chain may name (the second picture of a blend), by name.
std::map<std::string, TSecond> GPictures;
std::vector<double> GStepMilliseconds;

std::string JsonString(const std::string& S) {
  std::string R = "\"";
  for (const char C : S) {
    const auto U = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      R += '\\';
      R += C;
    } else if (U < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", U);
      R += Escape;
    } else {
      R += C;
    }
  }
  return R + "\"";
}

std::string JsonNumber(double V) {
  if (!std::isfinite(V)) return "null";  // an open end: every finite value
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.17g", V);
  return Text;
}

const char* TypeName(Ops::TType Type) {
  switch (Type) {
    case Ops::TType::Int16:
      return "int16";
    case Ops::TType::Byte:
      return "byte";
    case Ops::TType::Int32:
      return "int32";
    case Ops::TType::Single:
      return "single";
    case Ops::TType::Choice:
      return "choice";
    case Ops::TType::Picture:
      return "picture";
  }
  return "unknown";
}

std::string OperationsJson() {
  std::string J = "[";
  const char* Comma = "";
  for (const Ops::TOperationInfo& Op : Ops::Operations()) {
    J += Comma;
    Comma = ",";
    J += "{\"name\":" + JsonString(Op.Name) + ",\"synopsis\":" + JsonString(Ops::Synopsis(Op)) +
         ",\"help\":" + JsonString(Op.Help) + ",\"example\":" + JsonString(Op.Example) +
         ",\"arguments\":[";
    const char* ArgComma = "";
    for (const Ops::TArgument& A : Op.Arguments) {
      J += ArgComma;
      ArgComma = ",";
      J += "{\"name\":" + JsonString(A.Name) + ",\"key\":" + JsonString(A.Key) +
           ",\"type\":" + JsonString(TypeName(A.Type)) + ",\"meaning\":" + JsonString(A.Meaning) +
           ",\"range\":" + JsonString(Ops::RangeText(A));
      if (A.Type == Ops::TType::Choice) {
        J += ",\"choices\":[";
        for (std::size_t I = 0; I < A.Choices.size(); ++I)
          J += (I == 0 ? "" : ",") + JsonString(A.Choices[I]);
        J += "]";
      } else if (A.Type != Ops::TType::Picture) {
        J += ",\"low\":" + JsonNumber(A.Low) + ",\"high\":" + JsonNumber(A.High);
      }
      J += "}";
    }
    J += "]}";
  }
  return J + "]";
}

// The message a person reads: the operation first, as the tool says it.
std::string Describe(const std::exception& E) {
  if (const auto* Chain = dynamic_cast<const Ops::EChainError*>(&E))
    return Chain->Subject() + ": " + Chain->what();
  return E.what();
}

// Runs Body, turning whatever it raises into the message; 0 on success.
template <class F>
int Guarded(F&& Body) {
  try {
    Body();
    GMessage.clear();
    return 0;
  } catch (const platform::EOutOfMemory&) {
    GMessage = "The picture is too large for this page's memory.";
  } catch (const std::bad_alloc&) {
    GMessage = "The picture is too large for this page's memory.";
  } catch (const std::exception& E) {
    GMessage = Describe(E);
  } catch (...) {
    GMessage = "An unexpected error stopped the chain.";
  }
  return 1;
}

void CheckSize(std::int32_t Width, std::int32_t Height) {
  if (Width <= 0 || Height <= 0)
    throw platform::EInvalidGraphic("The picture has no pixels (" + std::to_string(Width) + " x " +
                                    std::to_string(Height) + ").");
}

std::size_t Size(std::int32_t N) {
  return static_cast<std::size_t>(N);
}

// Bitmap as the picture in Rgba, its colours alone.
void ReadRgba(platform::TBitmap& Bitmap, const std::uint8_t* Rgba, std::int32_t Width,
              std::int32_t Height) {
  CheckSize(Width, Height);
  Bitmap.SetSize(Width, Height);
  for (std::int32_t Y = 0; Y < Height; ++Y) {
    const std::uint8_t* From = Rgba + Size(Y) * Size(Width) * 4;
    std::uint8_t* To = Bitmap.ScanLine(Y);
    for (std::int32_t X = 0; X < Width; ++X, From += 4, To += 3) {
      To[0] = From[2];
      To[1] = From[1];
      To[2] = From[0];
    }
  }
}

// The picture a chain runs on, handed over in bands of rows: blue, green, red and alpha, top
// row first, each step changing it in place (a large picture then needs no RGBA copy of itself
// in the module's memory).
struct THeld {
  std::int32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Bgra;

  std::size_t RowBytes() const { return 4 * static_cast<std::size_t>(Width); }
  std::uint8_t* Row(std::int32_t Y) {
    return Bgra.data() + static_cast<std::size_t>(Y) * RowBytes();
  }
  // Sixteen bytes at a time: the byte-wise test took as long as the blend it decides.
  bool Opaque() const {
    const v128_t Alpha = wasm_i32x4_splat(static_cast<std::int32_t>(0xFF000000u));
    v128_t All = Alpha;
    std::size_t I = 0;
    for (; I + 16 <= Bgra.size(); I += 16)
      All = wasm_v128_and(All, wasm_v128_load(Bgra.data() + I));
    if (!wasm_i32x4_all_true(wasm_i32x4_eq(All, Alpha))) return false;
    for (I += 3; I < Bgra.size(); I += 4)
      if (Bgra[I] != 255) return false;
    return true;
  }
};
std::unique_ptr<THeld> GHeld;

std::unique_ptr<THeld> MakeHeld(std::int32_t Width, std::int32_t Height) {
  CheckSize(Width, Height);
  if (std::int64_t{Width} * Height > platform::TBitmap::MaxPixels)
    throw platform::EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " +
                                    std::to_string(Height));
  auto Held = std::make_unique<THeld>();
  Held->Width = Width;
  Held->Height = Height;
  Held->Bgra.resize(Held->RowBytes() * static_cast<std::size_t>(Height));
  return Held;
}

THeld& HeldRows(std::int32_t Top, std::int32_t Rows) {
  if (!GHeld) throw platform::EInvalidGraphic("No picture is held.");
  THeld& Held = *GHeld;
  if (Top < 0 || Rows < 0 || Rows > Held.Height - Top)
    throw platform::EInvalidGraphic("Rows " + std::to_string(Top) + " to " +
                                    std::to_string(static_cast<std::int64_t>(Top) + Rows - 1) +
                                    " are not in a picture of " + std::to_string(Held.Height) +
                                    " rows.");
  return Held;
}

// RGBA and BGRA are each other with red and blue swapped: four pixels to a register.
void SwapRedBlue(const std::uint8_t* From, std::uint8_t* To, std::size_t Pixels) {
  std::size_t I = 0;
  for (; I + 4 <= Pixels; I += 4, From += 16, To += 16) {
    const v128_t P = wasm_v128_load(From);
    wasm_v128_store(To,
                    wasm_i8x16_shuffle(P, P, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
  }
  for (; I < Pixels; ++I, From += 4, To += 4) {
    const std::uint8_t R = From[0], G = From[1], B = From[2], A = From[3];
    To[0] = B;
    To[1] = G;
    To[2] = R;
    To[3] = A;
  }
}

// Rows Top onwards of Held from Rgba, which holds those rows alone, and back.
void PutRows(THeld& Held, const std::uint8_t* Rgba, std::int32_t Top, std::int32_t Rows) {
  SwapRedBlue(Rgba, Held.Row(Top), Size(Held.Width) * Size(Rows));
}
void GetRows(THeld& Held, std::uint8_t* Rgba, std::int32_t Top, std::int32_t Rows) {
  SwapRedBlue(Held.Row(Top), Rgba, Size(Held.Width) * Size(Rows));
}

// The colours of Pixels pixels of four bytes packed into three bytes each, and back with an
// alpha of 255: sixteen pixels a step, in three registers of packed bytes and four of pixels.
void PackColours(const std::uint8_t* Bgra, std::uint8_t* Bgr, std::size_t Pixels) {
  std::size_t I = 0;
  for (; I + 16 <= Pixels; I += 16, Bgra += 64, Bgr += 48) {
    const v128_t P0 = wasm_v128_load(Bgra), P1 = wasm_v128_load(Bgra + 16),
                 P2 = wasm_v128_load(Bgra + 32), P3 = wasm_v128_load(Bgra + 48);
    wasm_v128_store(
        Bgr, wasm_i8x16_shuffle(P0, P1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20));
    wasm_v128_store(Bgr + 16, wasm_i8x16_shuffle(P1, P2, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                                 21, 22, 24, 25));
    wasm_v128_store(Bgr + 32, wasm_i8x16_shuffle(P2, P3, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24,
                                                 25, 26, 28, 29, 30));
  }
  for (; I < Pixels; ++I, Bgra += 4, Bgr += 3)
    std::memcpy(Bgr, Bgra, 3);
}

void UnpackOpaque(const std::uint8_t* Bgr, std::uint8_t* Bgra, std::size_t Pixels) {
  const v128_t Alpha = wasm_i32x4_splat(static_cast<std::int32_t>(0xFF000000u));
  std::size_t I = 0;
  for (; I + 16 <= Pixels; I += 16, Bgr += 48, Bgra += 64) {
    const v128_t Q0 = wasm_v128_load(Bgr), Q1 = wasm_v128_load(Bgr + 16),
                 Q2 = wasm_v128_load(Bgr + 32);
    wasm_v128_store(Bgra, wasm_v128_or(Alpha, wasm_i8x16_shuffle(Q0, Q1, 0, 1, 2, 0, 3, 4, 5, 0, 6,
                                                                 7, 8, 0, 9, 10, 11, 0)));
    wasm_v128_store(Bgra + 16,
                    wasm_v128_or(Alpha, wasm_i8x16_shuffle(Q0, Q1, 12, 13, 14, 0, 15, 16, 17, 0, 18,
                                                           19, 20, 0, 21, 22, 23, 0)));
    wasm_v128_store(Bgra + 32,
                    wasm_v128_or(Alpha, wasm_i8x16_shuffle(Q1, Q2, 8, 9, 10, 0, 11, 12, 13, 0, 14,
                                                           15, 16, 0, 17, 18, 19, 0)));
    wasm_v128_store(Bgra + 48,
                    wasm_v128_or(Alpha, wasm_i8x16_shuffle(Q1, Q2, 20, 21, 22, 0, 23, 24, 25, 0, 26,
                                                           27, 28, 0, 29, 30, 31, 0)));
  }
  for (; I < Pixels; ++I, Bgr += 3, Bgra += 4) {
    std::memcpy(Bgra, Bgr, 3);
    Bgra[3] = 255;
  }
}

// The rows of a blend go through a band at a time: the second picture's, and for the tool's
// blend of two opaque pictures the picture's colours, are made in memory of a band's size.
constexpr std::size_t BandBytes = std::size_t{1} << 20;

// A blend: with the tool's arithmetic where both pictures are opaque (their alpha stays 255),
// with each pixel's own alpha otherwise.
void RunBlend(THeld& Held, const Ops::TStep& Step) {
  const TSecond* Second = nullptr;
  for (const Ops::TValue& V : Step.Args)
    for (const auto& [Name, Open] : GPictures)
      if (V.Picture && V.Picture == Open.Bitmap) Second = &Open;
  if (Second == nullptr) throw platform::EInvalidGraphic("The second picture is not open.");
  const platform::TBitmap& Bitmap = *Second->Bitmap;
  if (Bitmap.Width() != Held.Width || Bitmap.Height() != Held.Height) throw Vistrl::EVTBitmapSize();
  const bool Opaque = Second->Alpha.empty() && Held.Opaque();
  const std::int32_t W = Held.Width;
  const auto BandRows = static_cast<std::int32_t>(std::max<std::size_t>(
      1, std::min<std::size_t>(Size(Held.Height), BandBytes / Held.RowBytes())));
  std::vector<std::uint8_t> Band(static_cast<std::size_t>(BandRows) * Held.RowBytes());
  const std::ptrdiff_t SecondStride = Held.Height > 1 ? Bitmap.ScanLine(1) - Bitmap.ScanLine(0) : 0;
  for (std::int32_t Top = 0; Top < Held.Height; Top += BandRows) {
    const std::int32_t Rows = std::min(BandRows, Held.Height - Top);
    const std::size_t Pixels = Size(W) * Size(Rows);
    if (Opaque) {
      // The picture's colours packed, as the tool's blend takes them; the second picture's
      // rows are read where they are.
      PackColours(Held.Row(Top), Band.data(), Pixels);
      const auto Packed = static_cast<std::ptrdiff_t>(3 * static_cast<std::size_t>(W));
      VistrelWeb::RunRows(Step, {Band.data(), Packed}, {Bitmap.ScanLine(Top), SecondStride},
                          {W, Rows, Rows::chBgr});
      UnpackOpaque(Band.data(), Held.Row(Top), Pixels);
    } else {
      for (std::int32_t Y = 0; Y < Rows; ++Y) {
        const std::uint8_t* From = Bitmap.ScanLine(Top + Y);
        std::uint8_t* To = Band.data() + static_cast<std::size_t>(Y) * Held.RowBytes();
        const std::uint8_t* Alpha =
            Second->Alpha.empty() ? nullptr : Second->Alpha.data() + Size(Top + Y) * Size(W);
        for (std::int32_t X = 0; X < W; ++X, From += 3, To += 4) {
          std::memcpy(To, From, 3);
          To[3] = Alpha ? Alpha[X] : 255;
        }
      }
      const auto Stride = static_cast<std::ptrdiff_t>(Held.RowBytes());
      VistrelWeb::RunRows(Step, {Held.Row(Top), Stride}, {Band.data(), Stride},
                          {W, Rows, Rows::chBgra});
    }
  }
}

// Every step on the held rows, each timed.
void RunSteps(THeld& Held, const std::vector<Ops::TStep>& Steps) {
  for (const Ops::TStep& Step : Steps) {
    const double Start = emscripten_get_now();
    if (VistrelWeb::TakesSecond(Step)) {
      RunBlend(Held, Step);
    } else {
      // Bottom row first, as the component's buffer holds a picture: morphology's fold goes
      // through the rows in that order.
      const auto Stride = static_cast<std::ptrdiff_t>(Held.RowBytes());
      VistrelWeb::RunRows(Step, {Held.Row(Held.Height - 1), -Stride}, {},
                          {Held.Width, Held.Height, Rows::chBgra});
    }
    GStepMilliseconds.push_back(emscripten_get_now() - Start);
  }
}

// The page's words in the table's refusals: its help is the list of operations it offers, and
// a second picture is one the page holds open, never a file.
constexpr Ops::TFront PageFront{"the page's list of operations", "the name of an open picture",
                                "open picture"};

std::vector<Ops::TStep> Parse(const char* Chain) {
  std::vector<Ops::TStep> Steps = Ops::ParseChain(Ops::SplitChainText(Chain), PageFront);
  std::string Failed;
  Ops::ResolvePictures(
      Steps,
      [](const std::string& Name) {
        const auto Found = GPictures.find(Name);
        if (Found == GPictures.end())
          throw platform::EInvalidGraphic("No second picture named '" + Name +
                                          "' is open: open one, or name an open one");
        return Found->second.Bitmap;
      },
      Failed);
  return Steps;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* vistrel_message() {
  return GMessage.c_str();
}

// The table of operations: [{name, synopsis, help, example, arguments: [{name, key, type,
// meaning, range, low, high | choices}]}]; a null end is open (every finite value).
EMSCRIPTEN_KEEPALIVE const char* vistrel_operations() {
  if (GJson.empty()) GJson = OperationsJson();
  return GJson.c_str();
}

// Keeps a copy of a picture under Name for the chains that name it.
EMSCRIPTEN_KEEPALIVE int vistrel_add_picture(const char* Name, const std::uint8_t* Rgba,
                                             std::int32_t Width, std::int32_t Height) {
  return Guarded([&] {
    TSecond Second{std::make_shared<platform::TBitmap>(), {}};
    ReadRgba(*Second.Bitmap, Rgba, Width, Height);
    const std::size_t Pixels = Size(Width) * Size(Height);
    bool Opaque = true;
    for (std::size_t I = 0; I < Pixels && Opaque; ++I)
      Opaque = Rgba[4 * I + 3] == 255;
    if (!Opaque) {
      Second.Alpha.resize(Pixels);
      for (std::size_t I = 0; I < Pixels; ++I)
        Second.Alpha[I] = Rgba[4 * I + 3];
    }
    GPictures[Name] = std::move(Second);
  });
}

EMSCRIPTEN_KEEPALIVE void vistrel_remove_picture(const char* Name) {
  GPictures.erase(Name);
}

// Reads a chain without running it: 0 when it is sound (the pictures it names need not be
// open yet). vistrel_steps() then gives its words step by step, [["add", "20"], ...], so
// that the page's builder shows the chain as the reader took it.
EMSCRIPTEN_KEEPALIVE int vistrel_check(const char* Chain) {
  return Guarded([&] {
    const std::vector<std::string> Words = Ops::SplitChainText(Chain);
    const std::vector<Ops::TStep> Steps = Ops::ParseChain(Words, PageFront);
    std::string J = "[";
    std::size_t At = 0;
    for (const Ops::TStep& Step : Steps) {
      J += At == 0 ? "[" : ",[";
      const std::size_t End = At + 1 + Step.Operation->Arguments.size();
      for (std::size_t I = At; I < End; ++I)
        J += (I == At ? "" : ",") + JsonString(Words[I]);
      J += "]";
      At = End;
    }
    GSteps = J + "]";
  });
}

EMSCRIPTEN_KEEPALIVE const char* vistrel_steps() {
  return GSteps.c_str();
}

// The most memory the module may grow to, in bytes.
EMSCRIPTEN_KEEPALIVE double vistrel_maximum_memory() {
  return VISTREL_WEB_MAXIMUM_MEMORY;
}

// Runs Chain on the picture in Rgba (Width x Height x 4 bytes) and writes the result over
// it; vistrel_step_milliseconds(I) then gives the time of step I.
EMSCRIPTEN_KEEPALIVE int vistrel_run(std::uint8_t* Rgba, std::int32_t Width, std::int32_t Height,
                                     const char* Chain) {
  GStepMilliseconds.clear();
  return Guarded([&] {
    const std::vector<Ops::TStep> Steps = Parse(Chain);
    const std::unique_ptr<THeld> Held = MakeHeld(Width, Height);
    PutRows(*Held, Rgba, 0, Height);
    RunSteps(*Held, Steps);
    GetRows(*Held, Rgba, 0, Height);
  });
}

// The same run for a picture handed over in bands: vistrel_hold makes a Width x Height
// picture, vistrel_put_rows fills rows Top onwards from RGBA bytes, vistrel_run_held runs
// Chain on it, vistrel_get_rows gives rows back as RGBA, vistrel_release lets it go.
EMSCRIPTEN_KEEPALIVE int vistrel_hold(std::int32_t Width, std::int32_t Height) {
  GHeld.reset();
  return Guarded([&] { GHeld = MakeHeld(Width, Height); });
}

EMSCRIPTEN_KEEPALIVE int vistrel_put_rows(const std::uint8_t* Rgba, std::int32_t Top,
                                          std::int32_t Rows) {
  return Guarded([&] { PutRows(HeldRows(Top, Rows), Rgba, Top, Rows); });
}

EMSCRIPTEN_KEEPALIVE int vistrel_run_held(const char* Chain) {
  GStepMilliseconds.clear();
  return Guarded([&] {
    THeld& Held = HeldRows(0, 0);
    RunSteps(Held, Parse(Chain));
  });
}

EMSCRIPTEN_KEEPALIVE int vistrel_get_rows(std::uint8_t* Rgba, std::int32_t Top, std::int32_t Rows) {
  return Guarded([&] { GetRows(HeldRows(Top, Rows), Rgba, Top, Rows); });
}

EMSCRIPTEN_KEEPALIVE void vistrel_release() {
  GHeld.reset();
}

// For the benchmark: each step of Chain timed as a released call on a fresh copy of the
// picture (web/StepTimer.h); vistrel_step_milliseconds(I) then gives the median of step I.
EMSCRIPTEN_KEEPALIVE int vistrel_time_steps(const std::uint8_t* Rgba, std::int32_t Width,
                                            std::int32_t Height, const char* Chain) {
  GStepMilliseconds.clear();
  return Guarded([&] {
    const std::vector<Ops::TStep> Steps = Parse(Chain);
    platform::TBitmap Picture;
    ReadRgba(Picture, Rgba, Width, Height);
    GStepMilliseconds = VistrelWeb::StepMilliseconds(Picture, Steps);
  });
}

EMSCRIPTEN_KEEPALIVE std::int32_t vistrel_step_count() {
  return static_cast<std::int32_t>(GStepMilliseconds.size());
}

EMSCRIPTEN_KEEPALIVE double vistrel_step_milliseconds(std::int32_t Step) {
  return Step >= 0 && static_cast<std::size_t>(Step) < GStepMilliseconds.size()
             ? GStepMilliseconds[static_cast<std::size_t>(Step)]
             : 0;
}

// The vector targets the kernels may run on here, best first, as a JSON list ending with
// "scalar" (the plain kernels).
EMSCRIPTEN_KEEPALIVE const char* vistrel_vector_targets() {
  static std::string Json;
  if (Json.empty()) {
    Json = "[";
    for (const std::string& Target : Vistrl::VectorTargets())
      Json += (Json.size() == 1 ? "" : ",") + JsonString(Target);
    Json += "]";
  }
  return Json.c_str();
}

// The release this module was built from, the same as the tool's --version and the packages'.
EMSCRIPTEN_KEEPALIVE const char* vistrel_version() {
  return VISTREL_VERSION;
}

// Chooses the kernels for the runs that follow, as the tool's --vector-target does.
EMSCRIPTEN_KEEPALIVE int vistrel_use_vector_target(const char* Name) {
  return Guarded([&] { Vistrl::UseVectorTarget(Name); });
}

}  // extern "C"

// The page calls the functions above; the chain's numbers need no setting made here.
int main() {}
