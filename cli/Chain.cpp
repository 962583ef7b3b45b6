#include "cli/Chain.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace cli {

void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed) {
  std::string Name;
  try {
    Vistrl::Ops::ResolvePictures(
        Chain,
        [](const std::string& File) {
          auto Picture = std::make_shared<platform::TBitmap>();
          Picture->LoadFromFile(File);
          return Picture;
        },
        Name);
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

// B's pixels as four channels, the bottom row first as a component holds its rows (the
// morphology's order of rows is the component's); alpha 255 where B has none.
platform::TPixelBuffer FourChannels(const platform::TBitmap& B) {
  const std::size_t W = static_cast<std::size_t>(B.Width());
  platform::TPixelBuffer Out(4 * W * static_cast<std::size_t>(B.Height()));
  for (std::int32_t R = 0; R < B.Height(); ++R) {
    const std::int32_t Y = B.Height() - 1 - R;
    const std::uint8_t* Colour = B.ScanLine(Y);
    const std::uint8_t* Alpha = B.HasAlpha() ? B.AlphaLine(Y) : nullptr;
    std::uint8_t* To = Out.data() + 4 * W * static_cast<std::size_t>(R);
    for (std::size_t X = 0; X < W; ++X) {
      std::memcpy(To + 4 * X, Colour + 3 * X, 3);
      To[4 * X + 3] = Alpha != nullptr ? Alpha[X] : 255;
    }
  }
  return Out;
}

// Puts four-channel rows made by FourChannels back into B, which then has alpha.
void PutBack(const platform::TPixelBuffer& From, platform::TBitmap& B) {
  B.SetHasAlpha(true);
  const std::size_t W = static_cast<std::size_t>(B.Width());
  for (std::int32_t R = 0; R < B.Height(); ++R) {
    const std::int32_t Y = B.Height() - 1 - R;
    std::uint8_t* Colour = B.ScanLine(Y);
    std::uint8_t* Alpha = B.AlphaLine(Y);
    const std::uint8_t* Row = From.data() + 4 * W * static_cast<std::size_t>(R);
    for (std::size_t X = 0; X < W; ++X) {
      std::memcpy(Colour + 3 * X, Row + 4 * X, 3);
      Alpha[X] = Row[4 * X + 3];
    }
  }
}

bool AnyAlpha(const platform::TBitmap& Picture, const std::vector<TStep>& Chain) {
  if (Picture.HasAlpha()) return true;
  for (const TStep& Step : Chain)
    for (const Vistrl::Ops::TValue& Arg : Step.Args)
      if (Arg.Picture && Arg.Picture->HasAlpha()) return true;
  return false;
}

}  // namespace

void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain) {
  try {
    Vistrl::Ops::Run(V, Chain);
  } catch (const Vistrl::EVTBitmapSize& E) {
    RefuseSizes(E, *V.Bitmap(), Chain);
  }
}

void ApplyHeld(Vistrl::TVistrel& V, const std::vector<TStep>& Chain, const TAlphaOptions& Options) {
  platform::TBitmap& Picture = *V.Bitmap();
  if (!AnyAlpha(Picture, Chain)) {
    V.SetPixelAccess(true);
    Apply(V, Chain);
    V.SetPixelAccess(false);
  } else if (!Picture.Empty()) {
    platform::TPixelBuffer Rows = FourChannels(Picture);
    // Each second picture once, however many steps name it.
    std::map<const platform::TBitmap*, platform::TPixelBuffer> Seconds;
    const auto Second = [&](const TStep& Step, std::size_t Argument) {
      const platform::TBitmap* B = Step.Args[Argument].Picture.get();
      auto [At, Made] = Seconds.try_emplace(B);
      if (Made) At->second = FourChannels(*B);
      return Vistrl::Rows::TConstRows{At->second.data(), 4 * std::ptrdiff_t{B->Width()}};
    };
    try {
      Vistrl::Ops::RunRows(Chain, {Rows.data(), 4 * std::ptrdiff_t{Picture.Width()}},
                           {Picture.Width(), Picture.Height(), Vistrl::Rows::chBgra}, Second);
    } catch (const Vistrl::EVTBitmapSize& E) {
      RefuseSizes(E, Picture, Chain);
    }
    PutBack(Rows, Picture);
  }
  Picture.SetBackground(Options.Background);
  if (Options.Flatten) Picture.Flatten(Options.Background);
}

std::string ColourText(std::uint32_t Colour) {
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
  if (Digits.size() == 6 && Digits.find_first_not_of("0123456789abcdef") == std::string::npos)
    return static_cast<std::uint32_t>(std::stoul(Digits, nullptr, 16));
  throw EChainError(Option, "'" + Text +
                                "' is not a colour: give #RRGGBB in hexadecimal (#FFFFFF is "
                                "white) or one of white, black, grey, red, green and blue");
}

std::string JpegCompositeNote(const platform::TBitmap& Picture, const std::string& Output,
                              platform::TPictureFormat Written) {
  if (Written != platform::TPictureFormat::Jpeg || !Picture.Translucent()) return "";
  return "vistrel: " + Output + ": JPEG has no transparency: composited over " +
         ColourText(Picture.Background()) + "\n";
}

}  // namespace cli
