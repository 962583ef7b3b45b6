// Reading and writing picture files. The BMP codec on memory, of the same sizes as the
// memcpy baseline, so that each row reads as a ratio to copying the 24-bit pixels once; then
// TBitmap's loads and saves of BMP, PNG and JPEG files against OpenCV's imread and imwrite
// of the same files. PNG: OpenCV at its defaults (imwrite and imencode given no parameters,
// which in Debian 12's OpenCV 4.6 write every row under Sub at zlib's fastest level); ours
// picks Sub, Up or Paeth row by row by libpng's measure and deflates with ISA-L, or writes a
// band that repeats little as literals under a code of its own. JPEG at the same quality. The
// encode rows have libspng beside OpenCV, at its defaults too. PNG goes on four kinds of picture: a
// photograph (shading at every scale, sensor noise, once through JPEG), smooth shading under
// uniform noise, and the demo's two drawings; the save rows also note the file's size, and the
// table gives ours over OpenCV's. The load rows have libspng's read of the same file beside
// OpenCV's, and the table's targets hold the loads to libspng's and the encodes to OpenCV's. The
// files live in the system's temporary folder. Our saves also flush the file to the disk and rename
// it over the old one, which OpenCV's do not: the rows count CPU time, of which the wait for the
// disk is not part, though the kernel's work for the flush is. The encode rows leave the file out
// on both sides: ours into memory beside OpenCV's imencode.
#include <spng.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/pictures/BmpCodec.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/PngCodec.h"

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
  std::size_t Used() const { return FAt; }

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

// Shading at every scale from 512 pixels down to 2 (value noise, each octave half as strong
// as the one before), a little sensor noise, and a JPEG round trip at quality 90: what a
// camera's picture holds, made here so that nothing is downloaded.
void FillCameraPhoto(platform::TBitmap& B, bench::TSize Size) {
  const auto W = static_cast<std::size_t>(Size.Width), H = static_cast<std::size_t>(Size.Height);
  std::vector<float> Sum(W * H * 3, 0.0f);
  std::mt19937 Random(21);
  std::uniform_real_distribution<float> Uniform(-1.0f, 1.0f);
  float Amplitude = 1.0f;
  for (std::size_t Cell = 512; Cell >= 2; Cell /= 2, Amplitude *= 0.55f) {
    const std::size_t GridW = W / Cell + 2, GridH = H / Cell + 2;
    std::vector<float> Grid(GridW * GridH * 3);
    for (float& G : Grid)
      G = Uniform(Random);
    const auto Ease = [](float T) { return T * T * (3 - 2 * T); };
    for (std::size_t Y = 0; Y < H; ++Y) {
      const std::size_t Y0 = Y / Cell;
      const float Ty = Ease(static_cast<float>(Y % Cell) / static_cast<float>(Cell));
      for (std::size_t X = 0; X < W; ++X) {
        const std::size_t X0 = X / Cell;
        const float Tx = Ease(static_cast<float>(X % Cell) / static_cast<float>(Cell));
        for (std::size_t C = 0; C < 3; ++C) {
          const auto G = [&](std::size_t Gx, std::size_t Gy) {
            return Grid[(Gy * GridW + Gx) * 3 + C];
          };
          const float Top = G(X0, Y0) + (G(X0 + 1, Y0) - G(X0, Y0)) * Tx;
          const float Bottom = G(X0, Y0 + 1) + (G(X0 + 1, Y0 + 1) - G(X0, Y0 + 1)) * Tx;
          Sum[(Y * W + X) * 3 + C] += Amplitude * (Top + (Bottom - Top) * Ty);
        }
      }
    }
  }
  std::normal_distribution<float> Sensor(0.0f, 2.0f);
  B.SetSize(Size.Width, Size.Height);
  for (std::size_t Y = 0; Y < H; ++Y)
    for (std::size_t I = 0; I < 3 * W; ++I)
      B.ScanLine(static_cast<std::int32_t>(Y))[I] = static_cast<std::uint8_t>(
          std::clamp(128.0f + 70.0f * Sum[Y * W * 3 + I] + Sensor(Random), 0.0f, 255.0f));
  const std::filesystem::path Jpeg =
      std::filesystem::temp_directory_path() / "vistrel-bench-camera.jpg";
  B.SetJpegQuality(90);
  B.SaveToFile(Jpeg);
  B.LoadFromFile(Jpeg);
  std::filesystem::remove(Jpeg);
}

// The pictures of the PNG rows, made once each.
const platform::TBitmap& PngPicture(const std::string& Kind, bench::TSize Size) {
  static std::map<std::string, platform::TBitmap> Made;
  const std::string Key = Kind + std::to_string(Size.Width) + "x" + std::to_string(Size.Height);
  auto It = Made.find(Key);
  if (It != Made.end()) return It->second;
  platform::TBitmap& B = Made[Key];
  if (Kind == "photo")
    FillCameraPhoto(B, Size);
  else if (Kind == "noisy")
    FillPhoto(B, Size);
  else
    B.LoadFromFile(std::filesystem::path(VISTREL_SOURCE_DIR) / "demo" /
                   (Kind == "drawing1" ? "Picture1.bmp" : "Picture2.bmp"));
  return B;
}

struct TPngCase {
  std::string Kind;
  bench::TSize Size;
};
const TPngCase PngCases[] = {{"photo", bench::Large},
                             {"photo", bench::Small},
                             {"noisy", bench::Large},
                             {"drawing1", bench::Demo},
                             {"drawing2", bench::Demo}};

std::filesystem::path BenchFile(const std::string& Name) {
  return std::filesystem::temp_directory_path() / ("vistrel-bench-" + Name);
}

std::vector<int> OpenCvParameters(const std::string& Format) {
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

// The photograph with alpha in bands of 0, 255 and the levels between, as a cut-out has it:
// files that keep their alpha (PNG RGBA, 32-bit BMP), against the same picture without it.
void FillPhotoWithAlpha(platform::TBitmap& B, bench::TSize Size) {
  FillPhoto(B, Size);
  B.SetHasAlpha(true);
  for (std::int32_t Y = 0; Y < Size.Height; ++Y)
    for (std::int32_t X = 0; X < Size.Width; ++X)
      B.AlphaLine(Y)[X] = static_cast<std::uint8_t>((X / 64 + Y / 64) % 3 == 0 ? 0 : X + Y);
}

// Alpha false: the same picture with its alpha dropped, the rows to compare with.
void SaveWithAlpha(benchmark::State& State, const std::string& Format, bench::TSize Size,
                   bool Alpha) {
  platform::TBitmap B;
  FillPhotoWithAlpha(B, Size);
  B.SetHasAlpha(Alpha);
  const std::filesystem::path Path = BenchFile("save-alpha." + Format);
  bench::ResetPeakResident();
  for (auto _ : State) {
    B.SaveToFile(Path);
    benchmark::ClobberMemory();
  }
  std::filesystem::remove(Path);
}

void LoadWithAlpha(benchmark::State& State, const std::string& Format, bench::TSize Size,
                   bool Alpha) {
  platform::TBitmap Made;
  FillPhotoWithAlpha(Made, Size);
  Made.SetHasAlpha(Alpha);
  const std::filesystem::path Path = BenchFile("load-alpha." + Format);
  Made.SaveToFile(Path);
  bench::ResetPeakResident();
  for (auto _ : State) {
    platform::TBitmap B;
    B.LoadFromFile(Path);
    benchmark::DoNotOptimize(B.Bits());
  }
  std::filesystem::remove(Path);
}

void Copy(const platform::TBitmap& From, platform::TBitmap& To) {
  To.SetSize(From.Width(), From.Height());
  std::memcpy(To.Bits(), From.Bits(),
              std::size_t{From.Stride()} * static_cast<std::size_t>(From.Height()));
}

cv::Mat MatOf(const platform::TBitmap& B) {
  // OpenCV's rows top-down, tightly packed, as imread gives them.
  cv::Mat M(B.Height(), B.Width(), CV_8UC3);
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    std::memcpy(M.ptr(Y), B.ScanLine(Y), 3 * static_cast<std::size_t>(B.Width()));
  return M;
}

std::filesystem::path PngFile(const TPngCase& C) {
  const std::filesystem::path Path =
      BenchFile("load-" + C.Kind + "-" + std::to_string(C.Size.Width) + ".png");
  PngPicture(C.Kind, C.Size).SaveToFile(Path);
  return Path;
}

void LoadPng(benchmark::State& State, const TPngCase& C) {
  const std::filesystem::path Path = PngFile(C);
  bench::ResetPeakResident();
  for (auto _ : State) {
    platform::TBitmap B;
    B.LoadFromFile(Path);
    benchmark::DoNotOptimize(B.Bits());
  }
}

void SavePng(benchmark::State& State, const TPngCase& C) {
  platform::TBitmap B;
  Copy(PngPicture(C.Kind, C.Size), B);
  const std::filesystem::path Path = BenchFile("save.png");
  bench::ResetPeakResident();
  for (auto _ : State) {
    B.SaveToFile(Path);
    benchmark::ClobberMemory();
  }
  State.counters["file"] = static_cast<double>(std::filesystem::file_size(Path));
  std::filesystem::remove(Path);
}

void OpenCvLoadPng(benchmark::State& State, const TPngCase& C) {
  const std::filesystem::path Path = PngFile(C);
  bench::ResetPeakResident();
  for (auto _ : State) {
    cv::Mat M = cv::imread(Path.string(), cv::IMREAD_COLOR);
    if (M.empty()) State.SkipWithError("imread failed");
    benchmark::DoNotOptimize(M.data);
  }
}

void OpenCvSavePng(benchmark::State& State, const TPngCase& C) {
  const cv::Mat M = MatOf(PngPicture(C.Kind, C.Size));
  const std::filesystem::path Path = BenchFile("opencv-save.png");
  const std::vector<int> Parameters = OpenCvParameters("png");
  bench::ResetPeakResident();
  for (auto _ : State) {
    if (!cv::imwrite(Path.string(), M, Parameters)) State.SkipWithError("imwrite failed");
    benchmark::ClobberMemory();
  }
  State.counters["file"] = static_cast<double>(std::filesystem::file_size(Path));
  std::filesystem::remove(Path);
}

// The codec alone, into memory it already holds: the file's creation, its flush to the disk
// and its rename, which the save rows count and OpenCV's imwrite does not do, are left out.
void EncodePngRow(benchmark::State& State, const TPngCase& C) {
  const platform::TBitmap& B = PngPicture(C.Kind, C.Size);
  // Room for a file a quarter larger than the pixels, which no picture here comes near.
  const std::size_t Pixels = std::size_t{B.Stride()} * static_cast<std::size_t>(B.Height());
  TSink Memory(Pixels + Pixels / 4 + (1 << 20));
  std::ostream Stream(&Memory);
  platform::TStreamSink Sink(Stream);
  bench::ResetPeakResident();
  for (auto _ : State) {
    Memory.Rewind();
    platform::EncodePng(B.Width(), B.Height(), B.Bits(), Sink);
    Sink.Flush();
    benchmark::ClobberMemory();
  }
  State.counters["file"] = static_cast<double>(Memory.Used());
}

void OpenCvEncodePng(benchmark::State& State, const TPngCase& C) {
  const cv::Mat M = MatOf(PngPicture(C.Kind, C.Size));
  const std::vector<int> Parameters = OpenCvParameters("png");
  std::vector<std::uint8_t> Out;
  bench::ResetPeakResident();
  for (auto _ : State) {
    if (!cv::imencode(".png", M, Out, Parameters)) State.SkipWithError("imencode failed");
    benchmark::ClobberMemory();
  }
  State.counters["file"] = static_cast<double>(Out.size());
}

// libspng's read of the same file as the load rows, RGB rows top-down into memory of its size,
// freed each time as a caller would.
void SpngReadPng(benchmark::State& State, const TPngCase& C) {
  const std::filesystem::path Path = PngFile(C);
  bench::ResetPeakResident();
  for (auto _ : State) {
    std::FILE* File = std::fopen(Path.c_str(), "rb");
    spng_ctx* Context = spng_ctx_new(0);
    std::size_t Size = 0;
    int Error = File == nullptr ? 1 : spng_set_png_file(Context, File);
    if (Error == 0) Error = spng_decoded_image_size(Context, SPNG_FMT_RGB8, &Size);
    void* Pixels = Error == 0 ? std::malloc(Size) : nullptr;
    if (Pixels != nullptr) Error = spng_decode_image(Context, Pixels, Size, SPNG_FMT_RGB8, 0);
    spng_ctx_free(Context);
    if (File != nullptr) std::fclose(File);
    if (Error != 0 || Pixels == nullptr) State.SkipWithError("spng_decode_image failed");
    benchmark::DoNotOptimize(Pixels);
    std::free(Pixels);
  }
}

// libspng into its own buffer, handed back and freed each time as a caller would: RGB rows
// top-down, made once before the loop.
void SpngEncodePng(benchmark::State& State, const TPngCase& C) {
  const platform::TBitmap& B = PngPicture(C.Kind, C.Size);
  const auto W = static_cast<std::size_t>(B.Width());
  std::vector<std::uint8_t> Rgb(3 * W * static_cast<std::size_t>(B.Height()));
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    for (std::size_t X = 0; X < W; ++X)
      for (std::size_t K = 0; K < 3; ++K)
        Rgb[(static_cast<std::size_t>(Y) * W + X) * 3 + K] = B.ScanLine(Y)[3 * X + 2 - K];
  spng_ihdr Header{};
  Header.width = static_cast<std::uint32_t>(B.Width());
  Header.height = static_cast<std::uint32_t>(B.Height());
  Header.bit_depth = 8;
  Header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  bench::ResetPeakResident();
  std::size_t Size = 0;
  for (auto _ : State) {
    spng_ctx* Context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(Context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_ihdr(Context, &Header);
    int Error =
        spng_encode_image(Context, Rgb.data(), Rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    void* File = Error == 0 ? spng_get_png_buffer(Context, &Size, &Error) : nullptr;
    spng_ctx_free(Context);
    if (File == nullptr) State.SkipWithError("spng_encode_image failed");
    benchmark::DoNotOptimize(File);
    std::free(File);
  }
  State.counters["file"] = static_cast<double>(Size);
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
  for (const TPngCase& C : PngCases) {
    const std::string Load = "load png " + C.Kind, Save = "save png " + C.Kind;
    const std::string Read = "opencv imread png " + C.Kind, Write = "opencv imwrite png " + C.Kind,
                      SpngRead = "spng read png " + C.Kind;
    bench::AddRow({Load, TMode::Other, C.Size, {Read, SpngRead}},
                  [C](benchmark::State& State) { LoadPng(State, C); });
    bench::AddRow({SpngRead, TMode::Peer, C.Size, {}},
                  [C](benchmark::State& State) { SpngReadPng(State, C); });
    bench::AddRow({Save, TMode::Other, C.Size, {Write}},
                  [C](benchmark::State& State) { SavePng(State, C); });
    bench::AddRow({Read, TMode::Peer, C.Size, {}},
                  [C](benchmark::State& State) { OpenCvLoadPng(State, C); });
    bench::AddRow({Write, TMode::Peer, C.Size, {}},
                  [C](benchmark::State& State) { OpenCvSavePng(State, C); });
    const std::string Encode = "encode png " + C.Kind, Imencode = "opencv imencode png " + C.Kind,
                      Spng = "spng encode png " + C.Kind;
    bench::AddRow({Encode, TMode::Other, C.Size, {Imencode, Spng}},
                  [C](benchmark::State& State) { EncodePngRow(State, C); });
    // What the PNG rows are held to: a load half again as fast as libspng's, an encode three
    // times OpenCV's.
    bench::AddTarget({Load, TMode::Other, C.Size, {SpngRead}}, 1.5);
    bench::AddTarget({Encode, TMode::Other, C.Size, {Imencode}}, 3.0);
    bench::AddRow({Imencode, TMode::Peer, C.Size, {}},
                  [C](benchmark::State& State) { OpenCvEncodePng(State, C); });
    bench::AddRow({Spng, TMode::Peer, C.Size, {}},
                  [C](benchmark::State& State) { SpngEncodePng(State, C); });
  }
  for (const std::string Format : {"png", "bmp"})
    for (const bench::TSize Size : bench::Sizes) {
      for (const bool Alpha : {true, false}) {
        const std::string Kind = Alpha ? " with alpha" : " with its alpha dropped";
        bench::AddRow({"load " + Format + Kind, TMode::Other, Size, {}},
                      [=](benchmark::State& State) { LoadWithAlpha(State, Format, Size, Alpha); });
        bench::AddRow({"save " + Format + Kind, TMode::Other, Size, {}},
                      [=](benchmark::State& State) { SaveWithAlpha(State, Format, Size, Alpha); });
      }
    }
  for (const std::string Format : {"bmp", "jpg"})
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
