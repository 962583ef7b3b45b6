// TBitmap's PNG loader beside libpng called directly, on the public test pictures that
// scripts/corpus brings (build/corpus, or $VISTREL_CORPUS) and on mutated and truncated
// copies of them: a file libpng decodes to the end (png_read_end included) is accepted with
// the same pixels, a file libpng refuses is refused. Where the two differ by a rule of ours (a
// size cap, a bound on work) the rule is named and counted. The BMP files of the corpus are
// loaded too: each is refused through the library's exceptions or gives a sound picture.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/PngReference.h"
#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/PngCodec.h"
#include "platform/pictures/PngStream.h"

namespace platform {
namespace {

using TBytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

fs::path CorpusDir() {
  if (const char* Dir = std::getenv("VISTREL_CORPUS"); Dir != nullptr && *Dir != '\0') return Dir;
  return fs::path(VISTREL_SOURCE_DIR) / "build" / "corpus";
}

// The files of one format, every suite, in a fixed order.
std::vector<fs::path> CorpusFiles(const std::string& Format) {
  std::vector<fs::path> Files;
  const fs::path Dir = CorpusDir() / Format;
  std::error_code Error;
  if (!fs::is_directory(Dir, Error)) return Files;
  for (const fs::directory_entry& E : fs::recursive_directory_iterator(Dir))
    if (E.is_regular_file()) Files.push_back(E.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

TBytes ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::uint32_t Be32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}

struct TTally {
  int SameAccepted = 0, SameRefused = 0;
  std::map<std::string, int> ByRule;
  std::vector<std::string> Disagreements;

  void Add(const std::string& Name, const TBytes& File) {
    const png_reference::TComparison C = png_reference::Compare(File);
    switch (C.Outcome) {
      case png_reference::TOutcome::SameAccepted:
        ++SameAccepted;
        return;
      case png_reference::TOutcome::SameRefused:
        ++SameRefused;
        return;
      case png_reference::TOutcome::ByRule:
        ++ByRule[C.Text];
        return;
      case png_reference::TOutcome::Disagree:
        Keep(Name, File);
        Disagreements.push_back(Name + ": " + C.Text);
        return;
    }
  }

  // With $VISTREL_CORPUS_FINDINGS naming a folder, each file that disagrees is left there.
  static void Keep(const std::string& Name, const TBytes& File) {
    const char* Dir = std::getenv("VISTREL_CORPUS_FINDINGS");
    if (Dir == nullptr || *Dir == '\0') return;
    std::string Flat = Name;
    std::replace(Flat.begin(), Flat.end(), '/', '_');
    std::replace(Flat.begin(), Flat.end(), ' ', '-');
    fs::create_directories(Dir);
    std::ofstream(fs::path(Dir) / Flat, std::ios::binary)
        .write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
  }

  void Report(const char* What) const {
    std::printf(
        "%s: %d accepted the same, %d refused the same, %d differing by a named rule, "
        "%zu disagreeing\n",
        What, SameAccepted, SameRefused, DifferingByRule(), Disagreements.size());
    for (const auto& [Rule, Count] : ByRule)
      std::printf("  %5d  %s\n", Count, Rule.c_str());
  }

  int DifferingByRule() const {
    int N = 0;
    for (const auto& Each : ByRule)
      N += Each.second;
    return N;
  }

  void Expect() const {
    for (std::size_t I = 0; I < std::min<std::size_t>(Disagreements.size(), 200); ++I)
      ADD_FAILURE() << Disagreements[I];
    EXPECT_TRUE(Disagreements.empty()) << Disagreements.size() << " files disagree";
  }
};

// --- Mutations, the same on every run ---

struct TChunk {
  std::size_t At;  // its length field
  std::uint32_t Length;
  std::string Type;
};

std::vector<TChunk> ChunksOf(const TBytes& File) {
  std::vector<TChunk> Chunks;
  std::size_t At = 8;
  while (At + 12 <= File.size()) {
    const std::uint32_t Length = Be32(File.data() + At);
    if (Length > File.size() - At - 12) break;
    Chunks.push_back({At, Length,
                      std::string(File.begin() + std::ptrdiff_t(At + 4),
                                  File.begin() + std::ptrdiff_t(At + 8))});
    At += 12 + std::size_t{Length};
  }
  return Chunks;
}

void Put32(std::uint8_t* P, std::uint32_t V) {
  for (int I = 0; I < 4; ++I)
    P[I] = static_cast<std::uint8_t>(V >> (24 - 8 * I));
}

void FixCrc(TBytes& File, std::size_t At) {
  const std::uint32_t Length = Be32(File.data() + At);
  if (At + 12 + std::size_t{Length} > File.size()) return;
  Put32(File.data() + At + 8 + Length,
        static_cast<std::uint32_t>(::crc32(0, File.data() + At + 4, Length + 4)));
}

TBytes ChunkBytes(const TBytes& File, const TChunk& C) {
  return TBytes(File.begin() + std::ptrdiff_t(C.At),
                File.begin() + std::ptrdiff_t(C.At + 12 + C.Length));
}

TBytes MakeChunk(const std::string& Type, const TBytes& Data) {
  TBytes Out(8);
  Put32(Out.data(), static_cast<std::uint32_t>(Data.size()));
  std::memcpy(Out.data() + 4, Type.data(), 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  Out.resize(Out.size() + 4);
  FixCrc(Out, 0);
  return Out;
}

// One mutation of File, its kind chosen by Random: bytes changed with and without their
// chunk's checksum put right, cuts, the end of the compressed stream damaged, chunks dropped,
// repeated, moved, split or lengthened.
TBytes Mutate(const TBytes& File, std::mt19937& Random) {
  TBytes M = File;
  const std::vector<TChunk> Chunks = ChunksOf(File);
  std::vector<std::size_t> Idats;
  for (std::size_t I = 0; I < Chunks.size(); ++I)
    if (Chunks[I].Type == "IDAT" && Chunks[I].Length > 0) Idats.push_back(I);
  const auto Pick = [&](std::size_t N) { return static_cast<std::size_t>(Random() % N); };
  const int Kind = static_cast<int>(Random() % 10);
  if (Chunks.empty() || Kind == 0) {
    for (int K = 1 + int(Random() % 4); K > 0; --K)
      M[Pick(M.size())] ^= static_cast<std::uint8_t>(1u << (Random() % 8));
    return M;
  }
  switch (Kind) {
    case 1: {  // bytes of one chunk, its checksum put right
      const TChunk& C = Chunks[Pick(Chunks.size())];
      if (C.Length == 0) break;
      for (int K = 1 + int(Random() % 3); K > 0; --K)
        M[C.At + 8 + Pick(C.Length)] = static_cast<std::uint8_t>(Random());
      FixCrc(M, C.At);
      break;
    }
    case 2:  // cut anywhere
      M.resize(Pick(M.size()));
      break;
    case 3: {  // the last bytes of the stream: its end, its checksum
      if (Idats.empty()) break;
      const TChunk& C = Chunks[Idats.back()];
      const std::size_t Back = 1 + Pick(std::min<std::size_t>(C.Length, 8));
      const std::size_t At = C.At + 8 + C.Length - Back;
      switch (Random() % 3) {
        case 0:
          M[At] ^= static_cast<std::uint8_t>(1 + Random() % 255);
          break;
        case 1: {  // the stream cut short inside its chunk
          M.erase(M.begin() + std::ptrdiff_t(At), M.begin() + std::ptrdiff_t(At + Back));
          Put32(M.data() + C.At, C.Length - static_cast<std::uint32_t>(Back));
          break;
        }
        default: {  // bytes after the stream's end, inside its chunk
          TBytes Extra(1 + Pick(20));
          for (std::uint8_t& B : Extra)
            B = static_cast<std::uint8_t>(Random());
          M.insert(M.begin() + std::ptrdiff_t(C.At + 8 + C.Length), Extra.begin(), Extra.end());
          Put32(M.data() + C.At, C.Length + static_cast<std::uint32_t>(Extra.size()));
          break;
        }
      }
      FixCrc(M, C.At);
      break;
    }
    case 4: {  // a chunk dropped
      if (Chunks.size() < 2) break;
      const TChunk& C = Chunks[1 + Pick(Chunks.size() - 1)];
      M.erase(M.begin() + std::ptrdiff_t(C.At), M.begin() + std::ptrdiff_t(C.At + 12 + C.Length));
      break;
    }
    case 5: {  // a chunk repeated or moved elsewhere
      const TChunk& C = Chunks[Pick(Chunks.size())];
      const TBytes Piece = ChunkBytes(File, C);
      const TChunk& Where = Chunks[Pick(Chunks.size())];
      const std::size_t To = Random() % 2 ? Where.At : Where.At + 12 + Where.Length;
      if (Random() % 2) {
        M.insert(M.begin() + std::ptrdiff_t(To), Piece.begin(), Piece.end());
      } else {
        TBytes Without = File;
        Without.erase(Without.begin() + std::ptrdiff_t(C.At),
                      Without.begin() + std::ptrdiff_t(C.At + 12 + C.Length));
        const std::size_t Into =
            To > C.At ? To - std::min<std::size_t>(To - C.At, 12 + C.Length) : To;
        Without.insert(Without.begin() + std::ptrdiff_t(Into), Piece.begin(), Piece.end());
        M = Without;
      }
      break;
    }
    case 6: {  // an IDAT split in two, or an empty IDAT or a chunk of ours put in
      const TChunk& Where = Chunks[Pick(Chunks.size())];
      const std::size_t To = Where.At + 12 + Where.Length;
      static const char* const Types[] = {"IDAT", "IEND", "tEXt", "PLTE", "IHDR", "aBcD", "ABCD"};
      const char* Type = Types[Pick(std::size(Types))];
      TBytes Data(Random() % 3 == 0 ? 0 : 1 + Pick(12));
      for (std::uint8_t& B : Data)
        B = static_cast<std::uint8_t>(Random());
      const TBytes Piece = MakeChunk(Type, Data);
      if (!Idats.empty() && Random() % 2) {
        const TChunk& C = Chunks[Idats[Pick(Idats.size())]];
        const std::uint32_t First = static_cast<std::uint32_t>(Pick(C.Length + 1));
        const TBytes Data1(File.begin() + std::ptrdiff_t(C.At + 8),
                           File.begin() + std::ptrdiff_t(C.At + 8 + First));
        const TBytes Data2(File.begin() + std::ptrdiff_t(C.At + 8 + First),
                           File.begin() + std::ptrdiff_t(C.At + 8 + C.Length));
        TBytes Two = MakeChunk("IDAT", Data1);
        const TBytes Second = MakeChunk("IDAT", Data2);
        Two.insert(Two.end(), Second.begin(), Second.end());
        M.erase(M.begin() + std::ptrdiff_t(C.At), M.begin() + std::ptrdiff_t(C.At + 12 + C.Length));
        M.insert(M.begin() + std::ptrdiff_t(C.At), Two.begin(), Two.end());
      } else {
        M.insert(M.begin() + std::ptrdiff_t(To), Piece.begin(), Piece.end());
      }
      break;
    }
    case 7: {  // a length field changed, the checksum left
      const TChunk& C = Chunks[Pick(Chunks.size())];
      const std::uint32_t Delta = static_cast<std::uint32_t>(1 + Random() % 16);
      Put32(M.data() + C.At, Random() % 4 == 0 ? static_cast<std::uint32_t>(Random())
                                               : C.Length + (Random() % 2 ? Delta : 0u - Delta));
      break;
    }
    case 8: {  // a chunk's type changed in one letter, its checksum put right
      const TChunk& C = Chunks[Pick(Chunks.size())];
      M[C.At + 4 + Pick(4)] ^= static_cast<std::uint8_t>(Random() % 2 ? 0x20 : Random());
      FixCrc(M, C.At);
      break;
    }
    default: {  // the header's fields, its checksum put right
      const std::size_t At = 16 + Pick(13);
      M[At] = static_cast<std::uint8_t>(Random() % 2 ? Random() : M[At] ^ 1u);
      FixCrc(M, 8);
      break;
    }
  }
  return M;
}

bool IsPng(const TBytes& File) {
  static const std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return File.size() >= 8 && std::memcmp(File.data(), Signature, 8) == 0;
}

// Files of our own writer: several IDAT chunks, each band's stream ending on a sync flush.
std::vector<TBytes> OwnFiles() {
  std::vector<TBytes> Files;
  for (const auto& [W, H] : {std::pair{7, 5}, std::pair{300, 900}}) {
    TBitmap B;
    B.SetSize(W, H);
    std::mt19937 Random(static_cast<std::uint32_t>(W) + 1u);
    for (std::int32_t Y = 0; Y < H; ++Y)
      for (std::int32_t X = 0; X < 3 * W; ++X)
        B.ScanLine(Y)[X] =
            static_cast<std::uint8_t>(static_cast<unsigned>(X / 3 + Y) + Random() % 8);
    std::ostringstream Out(std::ios::binary);
    {
      TStreamSink Sink(Out);
      EncodePng(W, H, B.Bits(), Sink);
      Sink.Flush();
    }
    const std::string S = Out.str();
    Files.emplace_back(S.begin(), S.end());
  }
  return Files;
}

TEST(PngDifferential, CorpusReadsAsLibpngReadsIt) {
  const std::vector<fs::path> Files = CorpusFiles("png");
  if (Files.empty())
    GTEST_SKIP() << "no PNG files in " << CorpusDir() << ": run scripts/corpus to bring them";
  TTally Tally;
  for (const fs::path& Path : Files)
    Tally.Add(fs::relative(Path, CorpusDir()).string(), ReadAll(Path));
  Tally.Report("PNG corpus");
  Tally.Expect();
}

// Each way a PNG gives its pixels alpha is met in the corpus and read to libpng's colours
// and alpha: the channel of grey and RGB pictures at 8 and 16 bits, a palette's tRNS
// opacities, and the transparent colour of grey and RGB pictures.
TEST(PngDifferential, EveryKindOfAlphaReadsAsLibpngReadsIt) {
  const std::vector<fs::path> Files = CorpusFiles("png");
  if (Files.empty())
    GTEST_SKIP() << "no PNG files in " << CorpusDir() << ": run scripts/corpus to bring them";
  std::map<std::string, int> Kinds;
  for (const fs::path& Path : Files) {
    const TBytes File = ReadAll(Path);
    const png_reference::TReference Ref = png_reference::LibpngReads(File);
    if (!Ref.Accepted || Ref.Channels != 4 || !Ref.Held) continue;
    const int ColourType = File[25], Depth = File[24];
    const char* Kind = ColourType == 4   ? "grey and alpha"
                       : ColourType == 6 ? "RGBA"
                       : ColourType == 3 ? "palette with tRNS"
                       : ColourType == 0 ? "grey with a transparent value"
                                         : "RGB with a transparent colour";
    const std::string Name = std::string(Kind) + (Depth == 16 ? ", 16 bits" : "");
    SCOPED_TRACE(Path.string() + ": " + Name);
    const png_reference::TComparison C = png_reference::Compare(File);
    EXPECT_EQ(C.Outcome, png_reference::TOutcome::SameAccepted) << C.Text;
    ++Kinds[Name];
  }
  for (const char* Kind :
       {"grey and alpha", "grey and alpha, 16 bits", "RGBA", "RGBA, 16 bits", "palette with tRNS",
        "grey with a transparent value", "grey with a transparent value, 16 bits",
        "RGB with a transparent colour", "RGB with a transparent colour, 16 bits"})
    EXPECT_GT(Kinds[Kind], 0) << "no file of the corpus has " << Kind;
  for (const auto& [Kind, Count] : Kinds)
    std::printf("  %4d  %s\n", Count, Kind.c_str());
}

TEST(PngDifferential, MutatedCopiesReadAsLibpngReadsThem) {
  std::vector<TBytes> Seeds = OwnFiles();
  for (const fs::path& Path : CorpusFiles("png"))
    if (TBytes File = ReadAll(Path); IsPng(File) && File.size() < (std::size_t{1} << 20))
      Seeds.push_back(std::move(File));
  // Two in three mutations start from a file of the form our own reader takes.
  std::vector<std::size_t> Own, Other;
  for (std::size_t I = 0; I < Seeds.size(); ++I)
    (TPngRowReader::Takes(Seeds[I]) ? Own : Other).push_back(I);
  ASSERT_FALSE(Own.empty());
  std::mt19937 Random(20270103);
  TTally Tally;
  // $VISTREL_MUTANTS asks for more, for a longer search.
  const char* Asked = std::getenv("VISTREL_MUTANTS");
  const int Mutants = Asked != nullptr && std::atoi(Asked) > 0 ? std::atoi(Asked) : 3000;
  for (int N = 0; N < Mutants; ++N) {
    const bool FromOwn = Other.empty() || Random() % 3 != 0;
    const std::vector<std::size_t>& From = FromOwn ? Own : Other;
    const std::size_t Seed = From[Random() % From.size()];
    Tally.Add("mutant " + std::to_string(N) + " of seed " + std::to_string(Seed),
              Mutate(Seeds[Seed], Random));
  }
  Tally.Report(
      (std::to_string(Mutants) + " mutants of " + std::to_string(Seeds.size()) + " PNG files")
          .c_str());
  Tally.Expect();
}

TEST(PngDifferential, CorpusBmpFilesAreReadOrClearlyRefused) {
  const std::vector<fs::path> Files = CorpusFiles("bmp");
  if (Files.empty())
    GTEST_SKIP() << "no BMP files in " << CorpusDir() << ": run scripts/corpus to bring them";
  int Read = 0, Refused = 0;
  for (const fs::path& Path : Files) {
    SCOPED_TRACE(Path.string());
    const TBytes File = ReadAll(Path);
    TBitmap B;
    std::istringstream In(std::string(File.begin(), File.end()), std::ios::binary);
    try {
      B.LoadFromStream(In);
    } catch (const Exception& E) {
      EXPECT_FALSE(E.Message().empty());
      ++Refused;
      continue;
    }
    ++Read;
    ASSERT_GT(B.Width(), 0);
    ASSERT_GT(B.Height(), 0);
    for (std::int32_t Y = 0; Y < B.Height(); ++Y)
      for (std::size_t I = 3 * std::size_t(B.Width()); I < B.Stride(); ++I)
        ASSERT_EQ(B.ScanLine(Y)[I], 0) << "padding of row " << Y;
  }
  std::printf("BMP corpus: %d read, %d refused\n", Read, Refused);
}

}  // namespace
}  // namespace platform
