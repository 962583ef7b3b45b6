// The WebAssembly module behind the page: the table of operations as JSON, and a chain run
// on RGBA bytes with the tool's own chain reader. The browser decodes and encodes picture
// files; here pixels come in as RGBA, top row first, and go back the same way, opaque (the
// component holds blue, green and red only, as it does for a file with an alpha channel).
//
// Every call returns 0 or, when it fails, 1 with the reason in vistrel_message(); nothing
// leaves as an exception, so one bad chain never stops the module.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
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
#include "web/StepTimer.h"

#ifndef VISTREL_VERSION
#error "VISTREL_VERSION is set by the build"
#endif

namespace {

namespace Ops = Vistrl::Ops;

std::string GMessage;
std::string GJson;
std::string GSteps;
// The pictures a chain may name (the second picture of a blend), by name.
std::map<std::string, std::shared_ptr<platform::TBitmap>> GPictures;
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

// Rows Top to Top + Rows - 1 of Bitmap from Rgba, which holds those rows alone.
void ReadRgbaRows(platform::TBitmap& Bitmap, const std::uint8_t* Rgba, std::int32_t Top,
                  std::int32_t Rows) {
  const auto Width = static_cast<std::size_t>(Bitmap.Width());
  for (std::int32_t Y = 0; Y < Rows; ++Y) {
    const std::uint8_t* From = Rgba + static_cast<std::size_t>(Y) * Width * 4;
    std::uint8_t* To = Bitmap.ScanLine(Top + Y);
    for (std::size_t X = 0; X < Width; ++X, From += 4, To += 3) {
      To[0] = From[2];
      To[1] = From[1];
      To[2] = From[0];
    }
  }
}

void WriteRgbaRows(const platform::TBitmap& Bitmap, std::uint8_t* Rgba, std::int32_t Top,
                   std::int32_t Rows) {
  const auto Width = static_cast<std::size_t>(Bitmap.Width());
  for (std::int32_t Y = 0; Y < Rows; ++Y) {
    const std::uint8_t* From = Bitmap.ScanLine(Top + Y);
    std::uint8_t* To = Rgba + static_cast<std::size_t>(Y) * Width * 4;
    for (std::size_t X = 0; X < Width; ++X, From += 3, To += 4) {
      To[0] = From[2];
      To[1] = From[1];
      To[2] = From[0];
      To[3] = 255;
    }
  }
}

void ReadRgba(platform::TBitmap& Bitmap, const std::uint8_t* Rgba, std::int32_t Width,
              std::int32_t Height) {
  CheckSize(Width, Height);
  Bitmap.SetSize(Width, Height);
  ReadRgbaRows(Bitmap, Rgba, 0, Height);
}

void WriteRgba(const platform::TBitmap& Bitmap, std::uint8_t* Rgba) {
  WriteRgbaRows(Bitmap, Rgba, 0, Bitmap.Height());
}

// A picture the page hands over in bands of rows, for a chain to run on: a large picture then
// needs no RGBA copy of itself in the module's memory beside the component's bitmap.
std::unique_ptr<Vistrl::TVistrel> GHeld;

platform::TBitmap& HeldRows(std::int32_t Top, std::int32_t Rows) {
  if (!GHeld) throw platform::EInvalidGraphic("No picture is held.");
  platform::TBitmap& Bitmap = *GHeld->Bitmap();
  if (Top < 0 || Rows < 0 || Rows > Bitmap.Height() - Top)
    throw platform::EInvalidGraphic("Rows " + std::to_string(Top) + " to " +
                                    std::to_string(static_cast<std::int64_t>(Top) + Rows - 1) +
                                    " are not in a picture of " + std::to_string(Bitmap.Height()) +
                                    " rows.");
  return Bitmap;
}

// One read into the pixel buffer, every step on it, one write-back: as the tool does.
void RunSteps(Vistrl::TVistrel& V, const std::vector<Ops::TStep>& Steps) {
  V.SetPixelAccess(true);
  for (const Ops::TStep& Step : Steps) {
    const double Start = emscripten_get_now();
    Ops::Run(V, {Step});
    GStepMilliseconds.push_back(emscripten_get_now() - Start);
  }
  V.SetPixelAccess(false);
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
        return Found->second;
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
    auto Picture = std::make_shared<platform::TBitmap>();
    ReadRgba(*Picture, Rgba, Width, Height);
    GPictures[Name] = std::move(Picture);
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
    Vistrl::TVistrel V(nullptr);
    ReadRgba(*V.Bitmap(), Rgba, Width, Height);
    RunSteps(V, Steps);
    WriteRgba(*V.Bitmap(), Rgba);
  });
}

// The same run for a picture handed over in bands: vistrel_hold makes a Width x Height
// picture, vistrel_put_rows fills rows Top onwards from RGBA bytes, vistrel_run_held runs
// Chain on it, vistrel_get_rows gives rows back as RGBA, vistrel_release lets it go.
EMSCRIPTEN_KEEPALIVE int vistrel_hold(std::int32_t Width, std::int32_t Height) {
  GHeld.reset();
  return Guarded([&] {
    CheckSize(Width, Height);
    auto V = std::make_unique<Vistrl::TVistrel>(nullptr);
    V->Bitmap()->SetSize(Width, Height);
    GHeld = std::move(V);
  });
}

EMSCRIPTEN_KEEPALIVE int vistrel_put_rows(const std::uint8_t* Rgba, std::int32_t Top,
                                          std::int32_t Rows) {
  return Guarded([&] { ReadRgbaRows(HeldRows(Top, Rows), Rgba, Top, Rows); });
}

EMSCRIPTEN_KEEPALIVE int vistrel_run_held(const char* Chain) {
  GStepMilliseconds.clear();
  return Guarded([&] {
    HeldRows(0, 0);
    RunSteps(*GHeld, Parse(Chain));
  });
}

EMSCRIPTEN_KEEPALIVE int vistrel_get_rows(std::uint8_t* Rgba, std::int32_t Top, std::int32_t Rows) {
  return Guarded([&] { WriteRgbaRows(HeldRows(Top, Rows), Rgba, Top, Rows); });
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
