// Our JPEG reader against libjpeg-turbo's own decoder run to completion (fuzz/JpegReference.h
// holds the rule, ReferenceDecodesItWhole): a file the reference decodes whole is read with
// the same pixels, one it cannot is refused, and where a rule of ours parts from it the rule
// is named. Over files written here in every form libjpeg writes, cut and damaged, and over
// the JPEG files of the public corpus where scripts/corpus has fetched it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fuzz/JpegReference.h"
#include "fuzz/PictureWriters.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using jpeg_reference::TVerdict;
using picture_writers::TBytes;
using picture_writers::TJpegForm;

// Rule refusals of pictures up to this size are checked against the reference too.
constexpr std::int64_t ReferenceLimit = std::int64_t{1} << 24;

struct TTally {
  int AcceptedSame = 0, RefusedSame = 0;
  std::map<std::string, int> ByRule;
  std::vector<std::string> Mismatches, RuleRefusals;

  void Add(const std::string& Name, const TBytes& File) {
    const jpeg_reference::TComparison C =
        jpeg_reference::Compare(File.data(), File.size(), ReferenceLimit);
    switch (C.Verdict) {
      case TVerdict::AcceptedSame:
        ++AcceptedSame;
        break;
      case TVerdict::RefusedSame:
        ++RefusedSame;
        break;
      case TVerdict::DifferByRule:
        ++ByRule[C.Rule];
        RuleRefusals.push_back(Name + ": " + C.Detail);
        break;
      case TVerdict::Mismatch:
        Mismatches.push_back(Name + ": " + C.Detail);
        break;
    }
  }

  std::string Counts() const {
    std::string Text = "accepted same " + std::to_string(AcceptedSame) + ", refused same " +
                       std::to_string(RefusedSame);
    for (const auto& [Rule, Count] : ByRule)
      Text += ", differ by " + Rule + " " + std::to_string(Count);
    return Text + ", mismatches " + std::to_string(Mismatches.size());
  }
};

// A picture with edges, gradients and noise, so that every coefficient has work to do.
std::vector<std::uint8_t> Samples(std::uint32_t Width, std::uint32_t Height, int Components,
                                  std::uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<std::uint8_t> S;
  S.reserve(std::size_t{Width} * Height * static_cast<std::size_t>(Components));
  for (std::uint32_t Y = 0; Y < Height; ++Y)
    for (std::uint32_t X = 0; X < Width; ++X)
      for (std::uint32_t C = 0; C < static_cast<std::uint32_t>(Components); ++C)
        S.push_back(static_cast<std::uint8_t>((X * (3 + C) + Y * 5) / 2 + (X / 7 + Y / 5) % 2 * 90 +
                                              Random() % 24));
  return S;
}

// A progression of the writer's own: DC in two steps, then each colour's AC coefficients in
// bands, refined a bit later.
std::vector<jpeg_scan_info> BandScans(int Components) {
  std::vector<jpeg_scan_info> Scans;
  jpeg_scan_info Dc{};
  Dc.comps_in_scan = Components;
  for (int C = 0; C < Components; ++C)
    Dc.component_index[C] = C;
  Dc.Ah = 0;
  Dc.Al = 1;
  Scans.push_back(Dc);
  for (int C = 0; C < Components; ++C)
    for (const auto& [Ss, Se] : {std::pair{1, 2}, {3, 9}, {10, 63}}) {
      jpeg_scan_info Ac{};
      Ac.comps_in_scan = 1;
      Ac.component_index[0] = C;
      Ac.Ss = Ss;
      Ac.Se = Se;
      Ac.Al = 1;
      Scans.push_back(Ac);
    }
  Dc.Ah = 1;
  Dc.Al = 0;
  Scans.push_back(Dc);
  for (int C = 0; C < Components; ++C) {
    jpeg_scan_info Ac{};
    Ac.comps_in_scan = 1;
    Ac.component_index[0] = C;
    Ac.Ss = 1;
    Ac.Se = 63;
    Ac.Ah = 1;
    Scans.push_back(Ac);
  }
  return Scans;
}

// Where the markers between the header's segments are: just after each segment.
std::vector<std::size_t> SegmentEnds(const TBytes& F) {
  std::vector<std::size_t> Ends;
  for (std::size_t At = 2; At + 4 <= F.size() && F[At] == 0xFF && F[At + 1] != 0xDA;) {
    At += 2 + (std::size_t{F[At + 2]} << 8 | F[At + 3]);
    Ends.push_back(At);
  }
  return Ends;
}

// The file, and copies cut, with bytes changed, and with stray bytes where editors and
// cameras leave them.
void AddWithDamage(TTally& T, const std::string& Name, const TBytes& File, std::uint32_t Seed) {
  T.Add(Name, File);
  const auto Cut = [&](std::size_t N) {
    return TBytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(N));
  };
  T.Add(Name + " without its end marker", Cut(File.size() - 2));
  for (int K = 1; K < 16; ++K) {
    const std::size_t N = File.size() * static_cast<std::size_t>(K) / 16;
    T.Add(Name + " cut at " + std::to_string(N), Cut(N));
    TBytes Closed = Cut(N);
    Closed.insert(Closed.end(), {0xFF, 0xD9});
    T.Add(Name + " cut at " + std::to_string(N) + ", closed", Closed);
  }
  std::mt19937 Random(Seed);
  for (int K = 0; K < 24; ++K) {
    TBytes Flipped = File;
    const std::size_t At = Random() % File.size();
    Flipped[At] ^= static_cast<std::uint8_t>(1u << (Random() % 8));
    T.Add(Name + " with byte " + std::to_string(At) + " changed", Flipped);
  }
  for (const std::size_t At : SegmentEnds(File)) {
    TBytes Stray = File;
    Stray.insert(Stray.begin() + static_cast<std::ptrdiff_t>(At), {0x00, 0x1A, 0x2B});
    T.Add(Name + " with stray bytes at " + std::to_string(At), Stray);
  }
  TBytes Segment = Cut(File.size() - 2);
  Segment.insert(Segment.end(), {0xFF, 0xE1, 0x10, 0x00, 'E', 'x'});
  T.Add(Name + " with a segment after its scans cut short", Segment);
  TBytes Padded = File;
  Padded.insert(Padded.end() - 2, 5, 0x00);
  T.Add(Name + " with stray bytes before its end marker", Padded);
}

TEST(JpegReference, WrittenFilesCutAndDamagedAgreeWithTheReference) {
  TTally T;
  std::uint32_t Seed = 1;
  for (const int Components : {1, 3})
    for (const bool Arithmetic : {false, true})
      for (const int Progression : {0, 1, 2})  // sequential, libjpeg's, our bands
        for (const bool FullChroma : {false, true}) {
          if (Components == 1 && FullChroma) continue;
          TJpegForm S;
          S.Width = 45;
          S.Height = 37;
          S.Components = Components;
          S.Arithmetic = Arithmetic;
          S.Progressive = Progression == 1;
          if (Progression == 2) S.Scans = BandScans(Components);
          S.FullChroma = FullChroma;
          S.RestartRows = Seed % 3 == 0 ? 1 : 0;
          S.Quality = 70 + static_cast<int>(Seed % 4) * 10;
          S.Samples = Samples(S.Width, S.Height, Components, Seed);
          const std::string Name = std::to_string(Components) + " components" +
                                   (Arithmetic ? ", arithmetic" : ", Huffman") +
                                   (Progression == 0   ? ", sequential"
                                    : Progression == 1 ? ", progressive"
                                                       : ", banded") +
                                   (FullChroma ? ", 4:4:4" : "") +
                                   (S.RestartRows != 0 ? ", restarts" : "");
          AddWithDamage(T, Name, picture_writers::WriteJpeg(S), Seed++);
        }
  // CMYK, which neither turns into RGB, and where a rule of ours parts from the reference: a
  // blank arithmetic-coded picture in full colour of 4096 x 4096 in a few hundred bytes.
  TJpegForm Cmyk;
  Cmyk.Width = Cmyk.Height = 16;
  Cmyk.Components = 4;
  Cmyk.Samples = Samples(16, 16, 4, 99);
  T.Add("CMYK", picture_writers::WriteJpeg(Cmyk));
  TJpegForm Blank;
  Blank.Width = Blank.Height = 4096;
  Blank.Arithmetic = Blank.FullChroma = true;
  Blank.Samples.assign(std::size_t{4096} * 4096 * 3, 200);
  T.Add("blank, arithmetic", picture_writers::WriteJpeg(Blank));
  std::cout << "written JPEG files against the reference: " << T.Counts() << "\n";
  for (const std::string& M : T.Mismatches)
    ADD_FAILURE() << M;
  // Each kind of verdict is reached: the damage above is not all of one sort.
  EXPECT_GT(T.AcceptedSame, 100);
  EXPECT_GT(T.RefusedSame, 100);
  EXPECT_EQ(T.ByRule, (std::map<std::string, int>{{"SparseArithmeticData", 1}}));
}

// What mainstream encoders write of large photographs: a progressive picture in full colour
// (4:4:4) of 4000 x 3000, whose coefficients libjpeg keeps whole, and a progression of 84
// scans, single coefficients first, each a pass over one colour, of a photograph and of a
// blank picture, whose few bytes pay for none of the 29 visits of each block. All are read
// with the reference's pixels.
TEST(JpegReference, LargeProgressivePhotographsAreRead) {
  TJpegForm Photo;
  Photo.Width = 4000;
  Photo.Height = 3000;
  Photo.Progressive = true;
  Photo.FullChroma = true;
  Photo.Quality = 92;
  Photo.Samples = Samples(Photo.Width, Photo.Height, 3, 7);
  TJpegForm Scans84;
  Scans84.Width = 2000;
  Scans84.Height = 1500;
  Scans84.FullChroma = true;
  Scans84.Samples = Samples(Scans84.Width, Scans84.Height, 3, 8);
  jpeg_scan_info Dc{};
  Dc.comps_in_scan = 3;
  for (int C = 0; C < 3; ++C)
    Dc.component_index[C] = C;
  Dc.Al = 1;
  Scans84.Scans.push_back(Dc);
  const auto Ac = [&](int C, int Ss, int Se, int Ah, int Al) {
    jpeg_scan_info S{};
    S.comps_in_scan = 1;
    S.component_index[0] = C;
    S.Ss = Ss;
    S.Se = Se;
    S.Ah = Ah;
    S.Al = Al;
    Scans84.Scans.push_back(S);
  };
  for (int C = 0; C < 3; ++C) {
    for (int K = 1; K <= 25; ++K)
      Ac(C, K, K, 0, 1);
    Ac(C, 26, 63, 0, 1);
  }
  Dc.Ah = 1;
  Dc.Al = 0;
  Scans84.Scans.push_back(Dc);
  Ac(0, 1, 5, 1, 0);
  Ac(0, 6, 63, 1, 0);
  Ac(1, 1, 63, 1, 0);
  Ac(2, 1, 63, 1, 0);
  ASSERT_EQ(Scans84.Scans.size(), 84u);
  TJpegForm Blank84 = Scans84;
  Blank84.Samples.assign(Blank84.Samples.size(), 200);
  for (const TJpegForm* Form : {&Photo, &Scans84, &Blank84}) {
    const TBytes File = picture_writers::WriteJpeg(*Form);
    const jpeg_reference::TComparison C =
        jpeg_reference::Compare(File.data(), File.size(), ReferenceLimit);
    EXPECT_EQ(C.Verdict, TVerdict::AcceptedSame)
        << Form->Width << " x " << Form->Height << ": " << C.Detail;
  }
}

// Where scripts/corpus put the public files: $VISTREL_CORPUS, or build/corpus in the source.
fs::path CorpusRoot() {
  if (const char* Set = std::getenv("VISTREL_CORPUS"); Set != nullptr && *Set != 0) return Set;
  return fs::path(VISTREL_SOURCE_DIR) / "build" / "corpus";
}

TEST(JpegReference, CorpusFilesAgreeWithTheReference) {
  const fs::path Root = CorpusRoot() / "jpeg";
  std::error_code Error;
  if (!fs::is_directory(Root, Error))
    GTEST_SKIP() << "no JPEG corpus at " << Root.string()
                 << " (scripts/corpus fetches it; VISTREL_CORPUS names another place)";
  TTally T;
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(Root)) {
    if (!E.is_regular_file()) continue;
    std::ifstream In(E.path(), std::ios::binary);
    const TBytes File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Only what the picture reader takes for a JPEG file.
    if (File.size() < 3 || File[0] != 0xFF || File[1] != 0xD8 || File[2] != 0xFF) continue;
    T.Add(fs::relative(E.path(), Root).string(), File);
  }
  std::cout << "corpus JPEG files against the reference: " << T.Counts() << "\n";
  for (const std::string& R : T.RuleRefusals)
    std::cout << "  by a rule of ours: " << R << "\n";
  for (const std::string& M : T.Mismatches)
    ADD_FAILURE() << M;
  EXPECT_GT(T.AcceptedSame + T.RefusedSame + static_cast<int>(T.ByRule.size()), 0)
      << "the corpus holds no JPEG file";
}

}  // namespace
}  // namespace platform
