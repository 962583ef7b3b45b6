// Reading and writing picture files. The BMP codec on memory, of the same sizes as the
// memcpy baseline, so that each row reads as a ratio to copying the 24-bit pixels once; then
// TBitmap's loads and saves of BMP, PNG and JPEG files against OpenCV's imread and imwrite
// of the same files, PNG at the same zlib level and strategy (ours filters every row by
// Paeth's predictor; OpenCV leaves the choice to libpng's adaptive filtering), JPEG at the
// same quality. The files live in the system's temporary folder. Our saves also flush the file
// to the disk and rename it over the old one, which OpenCV's do not: the rows count CPU
// time, of which the wait for the disk is not part.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/BmpCodec.h"
#include "platform/PngCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& B, std::uint32_t V, int Count) {
  for (int I = 0; I < Count; ++I)
    B.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}

// A bottom-up file of random pixels with a full colour table where BitCount <= 8, or 5-6-5
// bit fields at 16 bits.
Bytes MakeFile(bench::TSize Size, std::uint32_t BitCount) {
  const std::uint32_t Colours = BitCount <= 8 ? 1u << BitCount : 0;
  const std::uint32_t Masks = BitCount == 16 ? 12 : 0;
  const std::uint32_t Stride = (static_cast<std::uint32_t>(Size.Width) * BitCount + 31) / 32 * 4;
  const std::uint32_t OffBits = 54 + Masks + 4 * Colours;
  Bytes F{'B', 'M'};
  Put(F, OffBits + Stride * static_cast<std::uint32_t>(Size.Height), 4);
  Put(F, 0, 4);
  Put(F, OffBits, 4);
  Put(F, 40, 4);
  Put(F, static_cast<std::uint32_t>(Size.Width), 4);
  Put(F, static_cast<std::uint32_t>(Size.Height), 4);
  Put(F, 1, 2);
  Put(F, BitCount, 2);
  Put(F, BitCount == 16 ? platform::BI_BITFIELDS : platform::BI_RGB, 4);
  for (int I = 0; I < 5; ++I)
    Put(F, 0, 4);
  if (Masks) {
    Put(F, 0xF800, 4);
    Put(F, 0x07E0, 4);
    Put(F, 0x001F, 4);
  }
  std::mt19937 Random(3);
  for (std::uint32_t I = 0; I < 4 * Colours; ++I)
    F.push_back(static_cast<std::uint8_t>(Random()));
  for (std::uint32_t I = 0; I < Stride * static_cast<std::uint32_t>(Size.Height); ++I)
    F.push_back(static_cast<std::uint8_t>(Random()));
  return F;
}

void DecodeBmp(benchmark::State& State, bench::TSize Size, std::uint32_t BitCount) {
  const Bytes File = MakeFile(Size, BitCount);
  bench::ResetPeakResident();
  for (auto _ : State) {
    platform::TDecodedBitmap D = platform::DecodeBmp(File);
    benchmark::DoNotOptimize(D.Bits.data());
  }
}

// The floor under every decode: a new picture's memory, filled by one copy.
void MemcpyIntoNewBuffer(benchmark::State& State, bench::TSize Size) {
  const std::size_t Count = platform::DibStride24(Size.Width) * std::size_t(Size.Height);
  const std::vector<std::uint8_t> From(Count, 1);
  bench::ResetPeakResident();
  for (auto _ : State) {
    std::vector<std::uint8_t> To;
    To.reserve(Count);
    To.insert(To.end(), From.begin(), From.end());
    benchmark::DoNotOptimize(To.data());
  }
}

// A sink that keeps what it is given in memory it already holds, as a file's buffer would.
class TSink : public std::streambuf {
 public:
  explicit TSink(std::size_t Capacity) : FBuffer(Capacity) {}
  void Rewind() { FAt = 0; }

 protected:
  std::streamsize xsputn(const char* S, std::streamsize N) override {
    const std::size_t Count = std::min(static_cast<std::size_t>(N), FBuffer.size() - FAt);
    std::memcpy(FBuffer.data() + FAt, S, Count);
    FAt += Count;
    return static_cast<std::streamsize>(Count);
  }

 private:
  std::vector<char> FBuffer;
  std::size_t FAt = 0;
};

void EncodeBmp(benchmark::State& State, bench::TSize Size) {
  platform::TBitmap B;
  bench::FillRandom(B, Size);
  TSink Sink(54 + std::size_t{B.Stride()} * static_cast<std::size_t>(Size.Height));
  std::ostream Out(&Sink);
  bench::ResetPeakResident();
  for (auto _ : State) {
    Sink.Rewind();
    platform::EncodeBmp(B.Width(), B.Height(), B.Bits(), Out);
    benchmark::ClobberMemory();
  }
}

// A picture that compresses as photographs do: smooth shading in each channel with a
// little noise on top, the same for a size every time.
void FillPhoto(platform::TBitmap& B, bench::TSize Size) {
  B.SetSize(Size.Width, Size.Height);
  std::mt19937 Random(13);
  for (std::int32_t Y = 0; Y < Size.Height; ++Y) {
    std::uint8_t* Row = B.ScanLine(Y);
    for (std::int32_t X = 0; X < Size.Width; ++X) {
      const auto Noise = static_cast<std::uint32_t>(Random());
      const auto U = static_cast<std::uint32_t>(X), V = static_cast<std::uint32_t>(Y);
      std::uint8_t* P = Row + 3 * static_cast<std::size_t>(X);
      P[0] = static_cast<std::uint8_t>(U / 16 + V / 32 + (Noise & 7));
      P[1] = static_cast<std::uint8_t>((U + V) / 24 + (Noise >> 8 & 7));
      P[2] = static_cast<std::uint8_t>((U ^ V) / 40 + (Noise >> 16 & 3));
    }
  }
}

constexpr int JpegQuality = 90;

std::filesystem::path BenchFile(const std::string& Name) {
  return std::filesystem::temp_directory_path() / ("vistrel-bench-" + Name);
}

std::vector<int> OpenCvParameters(const std::string& Format) {
  if (Format == "png")
    return {cv::IMWRITE_PNG_COMPRESSION, platform::PngCompressionLevel, cv::IMWRITE_PNG_STRATEGY,
            cv::IMWRITE_PNG_STRATEGY_FILTERED};
  if (Format == "jpg") return {cv::IMWRITE_JPEG_QUALITY, JpegQuality};
  return {};
}

// The file both loads read, written by our save.
std::filesystem::path MakeFile(const std::string& Format, bench::TSize Size) {
  platform::TBitmap B;
  FillPhoto(B, Size);
  B.SetJpegQuality(JpegQuality);
  const std::filesystem::path Path = BenchFile("load-" + std::to_string(Size.Width) + "x" +
                                               std::to_string(Size.Height) + "." + Format);
  B.SaveToFile(Path);
  return Path;
}

void Load(benchmark::State& State, const std::string& Format, bench::TSize Size) {
  const std::filesystem::path Path = MakeFile(Format, Size);
  bench::ResetPeakResident();
  for (auto _ : State) {
    platform::TBitmap B;
    B.LoadFromFile(Path);
    benchmark::DoNotOptimize(B.Bits());
  }
}

void Save(benchmark::State& State, const std::string& Format, bench::TSize Size) {
  platform::TBitmap B;
  FillPhoto(B, Size);
  B.SetJpegQuality(JpegQuality);
  const std::filesystem::path Path = BenchFile("save." + Format);
  bench::ResetPeakResident();
  for (auto _ : State) {
    B.SaveToFile(Path);
    benchmark::ClobberMemory();
  }
  std::filesystem::remove(Path);
}

void OpenCvLoad(benchmark::State& State, const std::string& Format, bench::TSize Size) {
  const std::filesystem::path Path = MakeFile(Format, Size);
  bench::ResetPeakResident();
  for (auto _ : State) {
    cv::Mat M = cv::imread(Path.string(), cv::IMREAD_COLOR);
    if (M.empty()) State.SkipWithError("imread failed");
    benchmark::DoNotOptimize(M.data);
  }
}

void OpenCvSave(benchmark::State& State, const std::string& Format, bench::TSize Size) {
  platform::TBitmap B;
  FillPhoto(B, Size);
  // OpenCV's rows top-down, tightly packed, as imread gives them.
  cv::Mat M(Size.Height, Size.Width, CV_8UC3);
  for (std::int32_t Y = 0; Y < Size.Height; ++Y)
    std::memcpy(M.ptr(Y), B.ScanLine(Y), 3 * static_cast<std::size_t>(Size.Width));
  const std::filesystem::path Path = BenchFile("opencv-save." + Format);
  const std::vector<int> Parameters = OpenCvParameters(Format);
  bench::ResetPeakResident();
  for (auto _ : State) {
    if (!cv::imwrite(Path.string(), M, Parameters)) State.SkipWithError("imwrite failed");
    benchmark::ClobberMemory();
  }
  std::filesystem::remove(Path);
}

const bool Registered = [] {
  using bench::TMode;
  struct TDecode {
    bench::TSize Size;
    std::uint32_t BitCount;
  };
  for (const TDecode D :
       {TDecode{bench::Large, 8}, TDecode{bench::Large, 24}, TDecode{bench::Large, 16},
        TDecode{bench::Large, 1}, TDecode{bench::Demo, 8}})
    bench::AddRow({"decode bmp " + std::to_string(D.BitCount) + "-bit", TMode::Other, D.Size, {}},
                  [D](benchmark::State& State) { DecodeBmp(State, D.Size, D.BitCount); });
  for (const bench::TSize Size : bench::Sizes)
    bench::AddRow({"memcpy into new vector", TMode::Baseline, Size, {}},
                  [Size](benchmark::State& State) { MemcpyIntoNewBuffer(State, Size); });
  // 4096 wide rows need no padding and go out in one piece; 4095 wide rows are staged.
  for (const bench::TSize Size : {bench::Large, bench::TSize{4095, 4096}, bench::Demo})
    bench::AddRow({"encode bmp", TMode::Other, Size, {}},
                  [Size](benchmark::State& State) { EncodeBmp(State, Size); });
  for (const std::string Format : {"bmp", "png", "jpg"})
    for (const bench::TSize Size : bench::Sizes) {
      bench::AddRow({"load " + Format, TMode::Other, Size, {"opencv imread " + Format}},
                    [=](benchmark::State& State) { Load(State, Format, Size); });
      bench::AddRow({"save " + Format, TMode::Other, Size, {"opencv imwrite " + Format}},
                    [=](benchmark::State& State) { Save(State, Format, Size); });
      bench::AddRow({"opencv imread " + Format, TMode::Peer, Size, {}},
                    [=](benchmark::State& State) { OpenCvLoad(State, Format, Size); });
      bench::AddRow({"opencv imwrite " + Format, TMode::Peer, Size, {}},
                    [=](benchmark::State& State) { OpenCvSave(State, Format, Size); });
    }
  return true;
}();

}  // namespace
