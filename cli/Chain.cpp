/*
 * Connects the command line to the operation table: it loads second pictures into parsed steps,
 * runs the chain on a component, and converts colours and notes to and from text. LoadPictures has
 * to come before Apply, since a blend works with the picture stored in its step. Loading errors
 * pass through unchanged, while a size mismatch found during a run is raised again with both
 * sizes.
 */
#include "cli/Chain.h"

#include <cstdio>
#include <string>

#include "pipeline/Pipeline.h"

namespace cli {

void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed) {
  // Declared outside the try block so that the handler can still read the file name the pipeline
  // left in it.
  std::string Name;
  try {
    Pipeline::LoadPictures(Chain, Name);
  } catch (...) {
    Failed = Name;
    throw;
  }
  Failed.clear();
}

namespace {

// A second picture of another size than Picture's, named with both sizes; E itself where
// none is.
[[noreturn]] void RefuseSizes(const Vistrl::EVTBitmapSize& E, const platform::TBitmap& Picture,
                              const std::vector<TStep>& Chain) {
  const auto Size = [](const platform::TBitmap& B) {
    return std::to_string(B.Width()) + " x " + std::to_string(B.Height());
  };
  // The first picture of a different size is the one reported; later mismatches in the chain go
  // unmentioned.
  for (const TStep& Step : Chain)
    for (const Vistrl::Ops::TValue& Arg : Step.Args)
      if (Arg.Picture &&
          (Arg.Picture->Width() != Picture.Width() || Arg.Picture->Height() != Picture.Height()))
        throw platform::Exception(std::string(E.what()) + " The picture is " + Size(Picture) +
                                  ", " + Arg.Word + " " + Size(*Arg.Picture) + ": " +
                                  Step.Operation->Name +
                                  " needs a second picture of the same size.");
  throw E;
}

}  // namespace

void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain) {
  try {
    if (V.PixelAccess())
      Vistrl::Ops::Run(V, Chain);
    else
      Vistrl::Ops::RunWhole(V, Chain);
  } catch (const Vistrl::EVTBitmapSize& E) {
    RefuseSizes(E, *V.Bitmap(), Chain);
  }
}

std::string ColourText(std::uint32_t Colour) {
  // Exactly "#", six digits and the closing null; the mask below keeps a value with high bits set
  // from needing more.
  char Text[8];
  std::snprintf(Text, sizeof Text, "#%06X", static_cast<unsigned>(Colour & 0xFFFFFF));
  return Text;
}

std::uint32_t ReadColour(const std::string& Option, const std::string& Text) {
  static const std::pair<const char*, std::uint32_t> Names[] = {
      {"white", 0xFFFFFF}, {"black", 0x000000}, {"grey", 0x808080}, {"gray", 0x808080},
      {"red", 0xFF0000},   {"green", 0x00FF00}, {"blue", 0x0000FF}};
  std::string Lower;
  for (char C : Text)
    Lower.push_back(C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C);
  for (const auto& [Name, Colour] : Names)
    if (Lower == Name) return Colour;
  const std::string Digits = !Lower.empty() && Lower[0] == '#' ? Lower.substr(1) : Lower;
  // Length and digits are checked first, so stoul can neither throw nor stop early: "#FF8000"
  // becomes "ff8000", then 0xFF8000, while "#FFF" is refused.
  if (Digits.size() == 6 && Digits.find_first_not_of("0123456789abcdef") == std::string::npos)
    return static_cast<std::uint32_t>(std::stoul(Digits, nullptr, 16));
  throw EChainError(Option, "'" + Text +
                                "' is not a colour: give #RRGGBB in hexadecimal (#FFFFFF is "
                                "white) or one of white, black, grey, red, green and blue");
}

std::string JpegCompositeNote(const std::string& Output, std::uint32_t Background) {
  return "vistrel: " + Output + ": JPEG has no transparency: composited over " +
         ColourText(Background) + "\n";
}

}  // namespace cli
