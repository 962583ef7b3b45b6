// TBitmap::LoadFromStream on arbitrary bytes, seeded with JPEG files in grey, YCbCr, RGB,
// CMYK and YCCK, baseline and progressive, Huffman- and arithmetic-coded, with and without
// restart markers: a refused file leaves the picture as it was; an accepted one survives a
// save as JPEG and a reload at its size. Then, differentially, the reader against libjpeg's
// own decode run to completion (JpegReference.h): what the reference decodes whole is read
// with its pixels, what it cannot is refused, and any other refusal names a rule of ours.
// Last, the same bytes from a source that cannot tell its length, as a pipe, whose reader
// reads ahead what the data rules ask for: the same pixels, or the same refusal, except
// that the work of the scans is weighed there against the bytes read so far. A refusal by
// the work of the scans, which the reader weighs ahead of libjpeg, must be one that the
// count as the scans come makes too (JpegReference.h keeps its own copy of that count).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "JpegReference.h"
#include "PictureHarness.h"
#include "PictureWriters.h"
#include "platform/pictures/JpegCodec.h"

namespace {

// Bytes handed out as a pipe hands them, their length unknown.
class TUnsized final : public platform::TByteSource {
 public:
  explicit TUnsized(std::string_view Bytes) : FBytes(Bytes) {}

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override {
    const std::size_t Part = std::min(Count, FBytes.size() - FAt);
    std::memcpy(To, FBytes.data() + FAt, Part);
    FAt += Part;
    return Part;
  }

 private:
  std::string_view FBytes;
  std::size_t FAt = 0;
};

// A decode's pixels, or its refusal's message.
struct TOutcome {
  decltype(platform::TDecodedBitmap::Bits) Bits;
  std::string Refusal;
};

TOutcome DecodeFrom(platform::TByteSource& Source) {
  TOutcome O;
  try {
    O.Bits = platform::DecodeJpeg(Source).Bits;
  } catch (const platform::Exception& E) {
    O.Refusal = E.Message().empty() ? "(no message)" : E.Message();
  }
  return O;
}

// The width and height of the first frame header (SOFn) among the markers, or 0 x 0.
void FrameSize(const std::uint8_t* Data, std::size_t Size, std::int64_t& Width,
               std::int64_t& Height) {
  Width = Height = 0;
  std::size_t At = 2;
  while (At + 9 <= Size) {
    // Stray bytes (a 0xFF 0x00 among them), fill bytes, and the markers that stand alone
    // (restarts, TEM, a second SOI) carry no length: the reader passes over them between
    // the header's segments, and so must this.
    const std::uint8_t Marker = Data[At + 1];
    if (Data[At] != 0xFF || Marker == 0xFF) {
      ++At;
      continue;
    }
    if (Marker == 0x00 || Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD8)) {
      At += 2;
      continue;
    }
    // libjpeg takes a segment's length below 2 (its own two bytes) as 2.
    const std::size_t Length =
        std::max<std::size_t>(std::size_t{Data[At + 2]} << 8 | Data[At + 3], 2);
    if (Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC) {
      Height = std::int64_t{Data[At + 5]} << 8 | Data[At + 6];
      Width = std::int64_t{Data[At + 7]} << 8 | Data[At + 8];
      return;
    }
    At += 2 + Length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::int64_t Width, Height;
  FrameSize(Data, Size, Width, Height);
  fuzz::CheckPicture(
      Data, Size,
      [](const platform::TBitmap& B, platform::TByteSink& Sink) {
        platform::EncodeJpeg(B.Width(), B.Height(), B.Bits(), Sink, B.JpegQuality());
      },
      false, Width * Height);
  if (Size >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF) {
    const jpeg_reference::TComparison C = jpeg_reference::Compare(Data, Size, fuzz::LargePixels);
    if (C.Verdict == jpeg_reference::TVerdict::Mismatch) {
      std::fprintf(stderr, "%s\n", C.Detail.c_str());
      fuzz::Finding("the reader and libjpeg's own decode part on a file",
                    {reinterpret_cast<const char*>(Data), Size});
    }
  }
  if (Width * Height <= fuzz::LargePixels) {
    const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
    platform::TMemorySource Memory({Data, Size});
    TUnsized Piped(Input);
    const TOutcome Known = DecodeFrom(Memory), Unknown = DecodeFrom(Piped);
    // The scans are weighed ahead only where the bytes held reach the end of the file: a
    // damaged file may be refused for its scans from one source and for its damage from
    // the other.
    fuzz::Check(
        (Known.Bits == Unknown.Bits && Known.Refusal == Unknown.Refusal) ||
            jpeg_reference::RuleOf(Unknown.Refusal) == "WorkOfTheScans" ||
            (jpeg_reference::RuleOf(Known.Refusal) == "WorkOfTheScans" && !Unknown.Refusal.empty()),
        "a source that does not know its length reads otherwise", Input);
  }
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  using picture_writers::TJpegForm;
  std::mt19937 Random(8);
  fuzz::TSeeds Seeds;
  const struct {
    int Components;
    bool KeepRgb, Ycck, Progressive;
    unsigned RestartRows;
    bool Arithmetic = false, FullChroma = false;
  } Forms[] = {{3, false, false, false, 0},       {3, false, false, true, 0},
               {1, false, false, false, 0},       {1, false, false, true, 0},
               {3, true, false, false, 0},        {3, false, false, false, 1},
               {4, false, false, false, 0},       {4, false, true, false, 0},
               {3, false, false, false, 0, true}, {3, false, false, true, 0, true, true},
               {1, false, false, true, 1, true}};
  for (const auto& F : Forms)
    for (const std::uint32_t Width : {9u, 16u}) {
      TJpegForm S;
      S.Width = Width;
      S.Height = 11;
      S.Components = F.Components;
      S.KeepRgb = F.KeepRgb;
      S.Ycck = F.Ycck;
      S.Progressive = F.Progressive;
      S.RestartRows = F.RestartRows;
      S.Arithmetic = F.Arithmetic;
      S.FullChroma = F.FullChroma;
      S.Quality = Width == 9 ? 50 : 95;
      for (std::uint32_t I = 0; I < S.Width * S.Height * static_cast<std::uint32_t>(F.Components);
           ++I)
        S.Samples.push_back(static_cast<std::uint8_t>(Random() % 64 + 32 * (I % 5)));
      Seeds.push_back(picture_writers::WriteJpeg(S));
    }
  // Progressive files of empty scans in full colour on either side of MostScans (967 and
  // 1009 scans), for the count of the scans ahead of libjpeg against the count as they come.
  for (const int Bands : {23, 24})
    Seeds.push_back(picture_writers::ManyScanJpeg(16, Bands, 3));
  return Seeds;
}
