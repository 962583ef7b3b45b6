#include "platform/pictures/MetadataBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>

#ifdef VISTREL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace platform {

namespace {

using TBlock = std::vector<std::uint8_t>;

constexpr std::uint8_t PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr char XmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
constexpr char XmpKeyword[] = "XML:com.adobe.xmp";
constexpr std::size_t MiB = std::size_t{1} << 20;

std::uint32_t Be16(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 8 | P[1];
}
std::uint32_t Be32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}
void PutBe16(TBlock& B, std::size_t V) {
  B.push_back(static_cast<std::uint8_t>(V >> 8));
  B.push_back(static_cast<std::uint8_t>(V));
}
void PutBe32(TBlock& B, std::size_t V) {
  PutBe16(B, V >> 16 & 0xFFFF);
  PutBe16(B, V & 0xFFFF);
}

bool StartsWith(const TBlock& Block, std::size_t At, const char* Text, std::size_t Length) {
  return Block.size() >= At + Length && std::memcmp(Block.data() + At, Text, Length) == 0;
}

std::uint32_t Crc32(const std::uint8_t* P, std::size_t N) {
  static const auto Table = [] {
    std::array<std::uint32_t, 256> T{};
    for (std::uint32_t I = 0; I < 256; ++I) {
      std::uint32_t C = I;
      for (int K = 0; K < 8; ++K)
        C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1u)));
      T[I] = C;
    }
    return T;
  }();
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (std::size_t I = 0; I < N; ++I)
    Crc = Table[(Crc ^ P[I]) & 0xFF] ^ (Crc >> 8);
  return ~Crc;
}

// The PNG chunks kept: colour (ICC profile, gamma, chromaticities, sRGB), physical size,
// EXIF and the three kinds of text.
bool KeptChunk(const std::uint8_t* Type) {
  for (const char* Kept : {"iCCP", "gAMA", "cHRM", "sRGB", "pHYs", "eXIf", "tEXt", "zTXt", "iTXt"})
    if (std::memcmp(Type, Kept, 4) == 0) return true;
  return false;
}

// The chunks that are the picture itself, which the writer makes anew: never a word about them.
bool PictureChunk(const std::uint8_t* Type) {
  for (const char* Own : {"IHDR", "PLTE", "IDAT", "IEND", "tRNS"})
    if (std::memcmp(Type, Own, 4) == 0) return true;
  return false;
}

// The start-of-frame markers, whose segment gives the number of colour components.
bool FrameMarker(std::uint8_t Code) {
  return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC;
}

// The segments a JPEG's metadata may be in: APP0 to APP15 and comments.
bool MetadataMarker(std::uint8_t Code) {
  return (Code >= 0xE0 && Code <= 0xEF) || Code == 0xFE;
}

bool TypeIs(const TBlock& Chunk, const char* Type) {
  return Chunk.size() >= 8 && std::memcmp(Chunk.data() + 4, Type, 4) == 0;
}

// --- Compressed streams ---

// The zlib stream From inflated, whole and alone, into at most Most bytes; false with the
// reason in Why otherwise.
bool Inflate(const std::uint8_t* From, std::size_t Count, std::size_t Most, TBlock& To,
             std::string& Why) {
#ifdef VISTREL_HAVE_ZLIB
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) {
    Why = "it could not be inflated";
    return false;
  }
  To.clear();
  Z.next_in = const_cast<Bytef*>(From);
  Z.avail_in = static_cast<uInt>(Count);
  int Result = Z_OK;
  while (Result == Z_OK) {
    if (To.size() == Most + 1) break;
    const std::size_t Had = To.size();
    To.resize(std::min(Most + 1, std::max<std::size_t>(Had * 2, 4096)));
    Z.next_out = To.data() + Had;
    Z.avail_out = static_cast<uInt>(To.size() - Had);
    Result = inflate(&Z, Z_NO_FLUSH);
    To.resize(To.size() - Z.avail_out);
    if (Result == Z_BUF_ERROR && Z.avail_out != 0) break;  // the input ended first
  }
  const bool Whole = Result == Z_STREAM_END && Z.avail_in == 0;
  inflateEnd(&Z);
  if (To.size() > Most)
    Why = "it inflates to more than " + std::to_string(Most / MiB) + " MiB";
  else if (Result == Z_STREAM_END && Z.avail_in != 0)
    Why = "bytes follow its compressed stream";
  else if (!Whole)
    Why = "its compressed stream is not valid";
  return Whole && To.size() <= Most;
#else
  (void)From, (void)Count, (void)Most, (void)To;
  Why = "this build cannot inflate it";
  return false;
#endif
}

// Data as a zlib stream; empty when this build has no deflate.
TBlock Deflated(const TBlock& Data) {
#ifdef VISTREL_HAVE_ZLIB
  uLongf Size = compressBound(static_cast<uLong>(Data.size()));
  TBlock Out(Size);
  if (compress2(Out.data(), &Size, Data.data(), static_cast<uLong>(Data.size()), 9) != Z_OK)
    return {};
  Out.resize(Size);
  return Out;
#else
  (void)Data;
  return {};
#endif
}

// --- Checks of the contents ---

// The length of the PNG keyword at the start of P (up to the zero after it), or 0 if none
// is there: 1 to 79 printable Latin-1 bytes, no space at either end nor two together.
std::size_t KeywordLength(const std::uint8_t* P, std::size_t Count) {
  std::size_t N = 0;
  while (N < Count && P[N] != 0) {
    const std::uint8_t C = P[N];
    if (!((C >= 32 && C <= 126) || C >= 161)) return 0;
    if (C == ' ' && (N == 0 || P[N - 1] == ' ')) return 0;
    ++N;
  }
  if (N == 0 || N > 79 || N == Count || P[N - 1] == ' ') return 0;
  return N;
}

bool Utf8(const std::uint8_t* P, std::size_t Count) {
  for (std::size_t I = 0; I < Count;) {
    const std::uint8_t C = P[I];
    if (C < 0x80) {
      ++I;
      continue;
    }
    std::size_t More;
    std::uint32_t Code, Least;
    if ((C & 0xE0) == 0xC0) {
      More = 1, Code = C & 0x1Fu, Least = 0x80;
    } else if ((C & 0xF0) == 0xE0) {
      More = 2, Code = C & 0x0Fu, Least = 0x800;
    } else if ((C & 0xF8) == 0xF0) {
      More = 3, Code = C & 0x07u, Least = 0x10000;
    } else {
      return false;
    }
    if (Count - I <= More) return false;
    for (std::size_t K = 1; K <= More; ++K) {
      if ((P[I + K] & 0xC0) != 0x80) return false;
      Code = Code << 6 | (P[I + K] & 0x3Fu);
    }
    if (Code < Least || Code > 0x10FFFF || (Code >= 0xD800 && Code < 0xE000)) return false;
    I += More + 1;
  }
  return true;
}

// Whether P starts a TIFF structure as EXIF holds one: the byte order, 42, and the first
// directory inside it.
bool TiffHeader(const std::uint8_t* P, std::size_t Count) {
  if (Count < 8) return false;
  const bool Little = std::memcmp(P, "II\x2A\0", 4) == 0;
  if (!Little && std::memcmp(P, "MM\0\x2A", 4) != 0) return false;
  const std::uint32_t First = Little ? std::uint32_t{P[4]} | std::uint32_t{P[5]} << 8 |
                                           std::uint32_t{P[6]} << 16 | std::uint32_t{P[7]} << 24
                                     : Be32(P + 4);
  return First >= 8 && First <= Count - 2;
}

// Whether Profile starts as an ICC profile: a header of 128 bytes and a tag count, the
// length the header states, the signature "acsp".
bool IccHeader(const TBlock& Profile) {
  return Profile.size() >= 132 && Be32(Profile.data()) == Profile.size() &&
         std::memcmp(Profile.data() + 36, "acsp", 4) == 0;
}

// Whether P is the image resources of a Photoshop APP13 segment: blocks of "8BIM", an ID, a
// name (a length byte and its characters, padded to even) and data (a length and the bytes,
// padded to even), which end with the segment.
bool PhotoshopResources(const std::uint8_t* P, std::size_t Count) {
  std::size_t At = 0;
  bool Any = false;
  while (At < Count) {
    // The last block's padding byte is left out by some writers.
    if (Count - At == 1 && Any && P[At] == 0) return true;
    if (Count - At < 4 + 2 + 2 + 4 || std::memcmp(P + At, "8BIM", 4) != 0) return false;
    At += 6;
    const std::size_t Name = (1 + std::size_t{P[At]} + 1) & ~std::size_t{1};
    if (Count - At < Name + 4) return false;
    At += Name;
    const std::uint64_t Size = Be32(P + At);
    At += 4;
    if (Size > Count - At) return false;
    At += static_cast<std::size_t>(Size);
    if (At < Count && (Size & 1) != 0) ++At;
    Any = true;
  }
  return Any;
}

// --- Names, for what is said of a block not carried ---

// The identifier that opens an APPn segment, when it is a short printable one.
std::string AppIdentifier(const TBlock& Segment) {
  std::string Id;
  for (std::size_t I = 4; I < Segment.size() && Segment[I] != 0; ++I) {
    if (Segment[I] < 32 || Segment[I] > 126 || Id.size() == 40) return {};
    Id.push_back(static_cast<char>(Segment[I]));
  }
  return Id;
}

std::string JpegName(const TBlock& Segment) {
  const std::uint8_t Code = Segment[1];
  if (Code == 0xE1 && StartsWith(Segment, 4, "Exif\0\0", 6)) return "the EXIF block";
  if (Code == 0xE1 && StartsWith(Segment, 4, XmpNamespace, sizeof XmpNamespace))
    return "the XMP packet";
  if (Code == 0xE2 && StartsWith(Segment, 4, "ICC_PROFILE\0", 12)) return "the ICC profile";
  if (Code == 0xED && StartsWith(Segment, 4, "Photoshop 3.0\0", 14))
    return "the IPTC block (Photoshop APP13 segment)";
  if (Code == 0xEE && StartsWith(Segment, 4, "Adobe", 5)) return "the Adobe APP14 segment";
  if (Code == 0xFE) return "a comment (COM segment)";
  const std::string Id = AppIdentifier(Segment);
  return "an APP" + std::to_string(Code - 0xE0) + " segment" +
         (Id.empty() ? "" : " \"" + Id + "\"");
}

std::string PngName(const TBlock& Chunk) {
  const std::uint8_t* Type = Chunk.data() + 4;
  bool Letters = true;
  for (int I = 0; I < 4; ++I)
    Letters = Letters && std::isalpha(Type[I]) != 0;
  if (!Letters) return "a chunk of no valid type";
  const std::string Name(reinterpret_cast<const char*>(Type), 4);
  // As the names are spoken: "an iTXt", "an sRGB", "a tEXt".
  const std::string A = std::strchr("aeiouAEIOUsS", Name[0]) != nullptr ? "an " : "a ";
  const std::uint8_t* Data = Chunk.data() + 8;
  const std::size_t Size = Chunk.size() - 12;
  if (Name == "iCCP") return "the ICC profile (iCCP chunk)";
  if (Name == "eXIf") return "the EXIF block (eXIf chunk)";
  if (Name == "tEXt" || Name == "zTXt" || Name == "iTXt")
    if (const std::size_t Length = KeywordLength(Data, Size)) {
      const std::string Keyword(reinterpret_cast<const char*>(Data), Length);
      if (Name == "iTXt" && Keyword == XmpKeyword) return "the XMP packet (iTXt chunk)";
      std::string Shown;
      for (const char C : Keyword)  // Latin-1 as UTF-8
        if (static_cast<unsigned char>(C) < 0x80) {
          Shown.push_back(C);
        } else {
          Shown.push_back(static_cast<char>(0xC0 | static_cast<unsigned char>(C) >> 6));
          Shown.push_back(static_cast<char>(0x80 | (static_cast<unsigned char>(C) & 0x3F)));
        }
      return A + Name + " chunk \"" + Shown + "\"";
    }
  return A + Name + " chunk";
}

std::string BlockName(TPictureFormat Format, const TBlock& Block) {
  return Format == TPictureFormat::Jpeg ? JpegName(Block) : PngName(Block);
}

void Say(std::vector<std::string>& Dropped, const std::string& Note) {
  if (std::find(Dropped.begin(), Dropped.end(), Note) == Dropped.end()) Dropped.push_back(Note);
}

// Why the contents of a kept PNG chunk may not be carried, or "" when they may. A chunk
// that is compressed is inflated within Budget, which it uses up.
std::string PngFault(const TBlock& Chunk, std::size_t& Budget) {
  const std::size_t Size = Chunk.size() - 12;
  if (Be32(Chunk.data() + 8 + Size) != Crc32(Chunk.data() + 4, Size + 4))
    return "its CRC does not match its bytes";
  const std::uint8_t* D = Chunk.data() + 8;
  const std::string Type(reinterpret_cast<const char*>(Chunk.data() + 4), 4);
  TBlock Out;
  const auto Inflates = [&](std::size_t At, std::string& Why) {
    if (!Inflate(D + At, Size - At, Budget, Out, Why)) {
      // What the chunks before it took counts against it.
      if (Out.size() > Budget && Budget < TMetadataScanner::MaxInflated)
        Why = "with the compressed chunks before it, it inflates to more than " +
              std::to_string(TMetadataScanner::MaxInflated / MiB) + " MiB";
      return false;
    }
    Budget -= Out.size();
    return true;
  };
  std::string Why;
  if (Type == "gAMA") {
    if (Size != 4) return "it holds " + std::to_string(Size) + " bytes, not 4";
    if (Be32(D) == 0) return "its gamma is 0";
  } else if (Type == "cHRM") {
    if (Size != 32) return "it holds " + std::to_string(Size) + " bytes, not 32";
  } else if (Type == "sRGB") {
    if (Size != 1) return "it holds " + std::to_string(Size) + " bytes, not 1";
    if (D[0] > 3) return "its rendering intent " + std::to_string(D[0]) + " is none of 0 to 3";
  } else if (Type == "pHYs") {
    if (Size != 9) return "it holds " + std::to_string(Size) + " bytes, not 9";
    if (D[8] > 1) return "its unit " + std::to_string(D[8]) + " is none of 0 and 1";
  } else if (Type == "eXIf") {
    if (!TiffHeader(D, Size)) return "it does not start as a TIFF structure";
  } else {
    const std::size_t Key = KeywordLength(D, Size);
    if (Key == 0) return "its keyword is not 1 to 79 printable Latin-1 characters";
    std::size_t At = Key + 1;
    if (Type == "tEXt") {
      if (std::memchr(D + At, 0, Size - At) != nullptr) return "its text holds a zero byte";
    } else if (Type == "zTXt" || Type == "iCCP") {
      if (At == Size || D[At] != 0) return "its compression method is not deflate";
      if (!Inflates(At + 1, Why)) return Why;
      if (Type == "iCCP" && !IccHeader(Out)) return "its profile has no valid ICC header";
    } else if (Type == "iTXt") {
      if (Size - At < 2 || D[At] > 1 || D[At + 1] != 0)
        return "its compression flag or method is not valid";
      const bool Compressed = D[At] == 1;
      At += 2;
      const auto* Language = static_cast<const std::uint8_t*>(std::memchr(D + At, 0, Size - At));
      if (Language == nullptr) return "its language tag has no end";
      for (const std::uint8_t* C = D + At; C < Language; ++C)
        if (std::isalnum(*C) == 0 && *C != '-') return "its language tag is not valid";
      At = static_cast<std::size_t>(Language - D) + 1;
      const auto* Translated = static_cast<const std::uint8_t*>(std::memchr(D + At, 0, Size - At));
      if (Translated == nullptr || !Utf8(D + At, static_cast<std::size_t>(Translated - D) - At))
        return "its translated keyword is not valid UTF-8";
      At = static_cast<std::size_t>(Translated - D) + 1;
      if (Compressed) {
        if (!Inflates(At, Why)) return Why;
      } else {
        Out.assign(D + At, D + Size);
      }
      if (!Utf8(Out.data(), Out.size())) return "its text is not valid UTF-8";
    }
  }
  return {};
}

// Why the contents of a kept JPEG segment may not be carried, or "" when they may.
std::string JpegFault(const TBlock& Segment) {
  const std::uint8_t Code = Segment[1];
  const std::uint8_t* D = Segment.data() + 4;
  const std::size_t Size = Segment.size() - 4;
  if (Code == 0xE1 && StartsWith(Segment, 4, "Exif\0\0", 6)) {
    if (!TiffHeader(D + 6, Size - 6)) return "it does not hold a TIFF structure";
  } else if (Code == 0xE1 && StartsWith(Segment, 4, XmpNamespace, sizeof XmpNamespace)) {
    if (Size == sizeof XmpNamespace) return "it is empty";
  } else if (Code == 0xE2 && StartsWith(Segment, 4, "ICC_PROFILE\0", 12)) {
    if (Size < 14 || D[12] == 0 || D[13] == 0 || D[12] > D[13])
      return "its part number is not valid";
  } else if (Code == 0xED && StartsWith(Segment, 4, "Photoshop 3.0\0", 14)) {
    if (!PhotoshopResources(D + 14, Size - 14)) return "its resource blocks are not valid";
  } else if (Code == 0xEE && StartsWith(Segment, 4, "Adobe", 5)) {
    if (Size != 12) return "it holds " + std::to_string(Size) + " bytes, not 12";
  } else if (Code != 0xFE) {
    return "it is not a kind this program carries";
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading

void TMetadataScanner::Feed(const std::uint8_t* Bytes, std::size_t Count) {
  while (Count > 0 && FState != TState::Done) {
    if (FState == TState::Body) {
      const auto Part = static_cast<std::size_t>(std::min<std::uint64_t>(Count, FLeft));
      if (FKeep) FBlock.insert(FBlock.end(), Bytes, Bytes + Part);
      Bytes += Part;
      Count -= Part;
      FLeft -= Part;
      if (FLeft == 0) EndBody();
      continue;
    }
    const std::uint8_t C = *Bytes++;
    --Count;
    if (FState == TState::JpegMarker) {
      // FF, any number of FF fill bytes, then the code.
      if (FHead.empty()) {
        if (C != 0xFF) FState = TState::Done;
        FHead.push_back(C);
        continue;
      }
      if (C == 0xFF) continue;
      FHead.push_back(C);
      if (C == 0x00 || C == 0xDA || C == 0xD9)
        FState = TState::Done;  // the entropy-coded data or the end: no header follows
      else if ((C >= 0xD0 && C <= 0xD7) || C == 0x01)
        FHead.clear();  // a marker without a segment
      else
        FState = TState::JpegLength;
      continue;
    }
    FHead.push_back(C);
    if (FState == TState::Signature)
      Decide();
    else
      Header();
  }
}

void TMetadataScanner::Decide() {
  if (FHead[0] == 0xFF) {
    if (FHead.size() < 2) return;
    if (FHead[1] != 0xD8) {
      FState = TState::Done;
      return;
    }
    FFormat = TPictureFormat::Jpeg;
    FState = TState::JpegMarker;
  } else if (FHead[0] == PngSignature[0]) {
    if (FHead[FHead.size() - 1] != PngSignature[FHead.size() - 1]) {
      FState = TState::Done;
      return;
    }
    if (FHead.size() < sizeof PngSignature) return;
    FFormat = TPictureFormat::Png;
    FState = TState::PngHeader;
  } else {
    FState = TState::Done;
    return;
  }
  FHead.clear();
}

void TMetadataScanner::Header() {
  bool Wanted = false;
  if (FState == TState::JpegLength) {
    if (FHead.size() < 4) return;
    const std::uint32_t Length = Be16(FHead.data() + 2);
    if (Length < 2) {
      FState = TState::Done;
      return;
    }
    const std::uint8_t Code = FHead[1];
    FLeft = Length - 2;
    Wanted = MetadataMarker(Code);
    FKeep = Wanted || FrameMarker(Code);
  } else {
    if (FHead.size() < 8) return;
    const std::uint32_t Length = Be32(FHead.data());
    const std::uint8_t* Type = FHead.data() + 4;
    if (Length > 0x7FFFFFFFu || std::memcmp(Type, "IEND", 4) == 0) {
      FState = TState::Done;
      return;
    }
    FLeft = std::uint64_t{Length} + 4;  // the data and its CRC
    Wanted = KeptChunk(Type);
    FKeep = Wanted || std::memcmp(Type, "IHDR", 4) == 0;
    // Critical chunks (an upper-case first letter) are the decoder's to judge.
    if (!FKeep && !PictureChunk(Type) && (Type[0] & 0x20) != 0) {
      TBlock Chunk(FHead);
      Chunk.resize(12);  // enough to name it
      Say(FResult.Dropped, PngName(Chunk) + ": it is not a kind this program carries");
    }
    if (std::memcmp(Type, "IDAT", 4) == 0) FAfterPixels = true;
  }
  if (Wanted && FKept + FHead.size() + FLeft > MaxKept) {
    FKeep = false;
    TBlock Named(FHead);
    Named.resize(12);
    Say(FResult.Dropped, BlockName(FFormat, Named) + ": the blocks kept would pass " +
                             std::to_string(MaxKept / MiB) + " MiB");
  }
  FBlock = FHead;
  FHead.clear();
  FState = TState::Body;
  if (FLeft == 0) EndBody();
}

void TMetadataScanner::EndBody() {
  TBlock Block = std::move(FBlock);
  FBlock.clear();
  const bool Keep = FKeep;
  FKeep = false;
  std::string Why;
  if (FFormat == TPictureFormat::Jpeg) {
    FState = TState::JpegMarker;
    if (!Keep) return;
    const std::uint8_t Code = Block[1];
    if (FrameMarker(Code)) {
      // Precision, height, width, then the number of components.
      if (Block.size() >= 10) FColour = Block[9] >= 3;
      return;
    }
    if (Code == 0xE0) {
      // JFIF: the writer writes its own, without a thumbnail and at no stated density.
      if (StartsWith(Block, 4, "JFIF\0", 5) && Block.size() >= 4 + 14) {
        const std::uint8_t* J = Block.data() + 4 + 5;
        if (J[2] != 0 || Be16(J + 3) != Be16(J + 5))
          Say(FResult.Dropped,
              "the JFIF segment's pixel density: the JPEG writer writes its own JFIF segment");
        if (J[7] != 0 && J[8] != 0)
          Say(FResult.Dropped,
              "the JFIF thumbnail: it would show the picture as it was before the change");
      } else if (StartsWith(Block, 4, "JFXX\0", 5)) {
        Say(FResult.Dropped,
            "the JFIF extension's thumbnail: it would show the picture as it was before the "
            "change");
      } else if (!StartsWith(Block, 4, "JFIF\0", 5)) {
        Say(FResult.Dropped, JpegName(Block) + ": it is not a kind this program carries");
      }
      return;
    }
    Why = JpegFault(Block);
    const bool Exif = Code == 0xE1 && StartsWith(Block, 4, "Exif\0\0", 6);
    const bool Xmp = Code == 0xE1 && StartsWith(Block, 4, XmpNamespace, sizeof XmpNamespace);
    if (Why.empty() && ((Exif && FSeen.count("Exif") != 0) || (Xmp && FSeen.count("XMP") != 0) ||
                        (Code == 0xEE && FAdobe)))
      Why = "a file holds one";
    if (Why.empty()) {
      if (Exif) FSeen.insert("Exif");
      if (Xmp) FSeen.insert("XMP");
      if (Code == 0xEE) FAdobe = true;
      if (Code == 0xE2) FIccBlocks.push_back(FResult.Blocks.size());
    }
  } else {
    FState = TState::PngHeader;
    if (!Keep) return;
    if (TypeIs(Block, "IHDR")) {
      // Width, height, depth, then the colour type, whose bit 2 says colour.
      if (Block.size() >= 8 + 13) FColour = (Block[8 + 9] & 2) != 0;
      return;
    }
    const std::string Type(reinterpret_cast<const char*>(Block.data() + 4), 4);
    const bool Text = Type == "tEXt" || Type == "zTXt" || Type == "iTXt";
    const bool Once = !Text;
    Why = PngFault(Block, FBudget);
    if (Why.empty() && Once && FSeen.count(Type) != 0) Why = "a file holds one";
    // Decoders take these only before the pixels: moved before them, they would change what
    // the picture looks like.
    if (Why.empty() && FAfterPixels && Type != "eXIf" && !Text)
      Why = "it stands after the pixels, where decoders pass it over";
    if (Why.empty()) {
      FSeen.insert(Type);
      if (Type == "iCCP") FIccBlocks.push_back(FResult.Blocks.size());
    }
  }
  if (!Why.empty()) {
    Say(FResult.Dropped, BlockName(FFormat, Block) + ": " + Why);
    return;
  }
  FKept += Block.size();
  FResult.Blocks.push_back(std::move(Block));
}

TPictureMetadata TMetadataScanner::Take() {
  TPictureMetadata Result = std::move(FResult);
  Result.Format = FFormat;
  std::vector<bool> Drop(Result.Blocks.size(), false);
  const auto DropAll = [&](const std::vector<std::size_t>& Indexes, const std::string& Note) {
    for (const std::size_t I : Indexes)
      Drop[I] = true;
    if (!Indexes.empty()) Say(Result.Dropped, Note);
  };
  if (!FColour) {
    DropAll(FIccBlocks,
            "the ICC profile: it describes grey pixels, and the picture written is "
            "in colour");
  } else if (FFormat == TPictureFormat::Jpeg && !FIccBlocks.empty()) {
    // Every part once, all saying the same count.
    const std::size_t Count = Result.Blocks[FIccBlocks[0]][4 + 13];
    std::vector<bool> Seen(Count + 1, false);
    bool Whole = FIccBlocks.size() == Count;
    for (const std::size_t I : FIccBlocks) {
      const TBlock& Part = Result.Blocks[I];
      if (Part[4 + 13] != Count || Seen[Part[4 + 12]]) Whole = false;
      if (Part[4 + 12] <= Count) Seen[Part[4 + 12]] = true;
    }
    TBlock Profile;
    for (std::size_t Seq = 1; Whole && Seq <= Count; ++Seq)
      for (const std::size_t I : FIccBlocks)
        if (Result.Blocks[I][4 + 12] == Seq)
          Profile.insert(Profile.end(), Result.Blocks[I].begin() + 4 + 14, Result.Blocks[I].end());
    if (!Whole)
      DropAll(FIccBlocks,
              "the ICC profile: its parts are missing, repeated or disagree on "
              "their count");
    else if (!IccHeader(Profile))
      DropAll(FIccBlocks, "the ICC profile: it has no valid ICC header");
  }
  if (FFormat == TPictureFormat::Png) {
    // PNG lets an ICC profile or the sRGB chunk stand for the colours, not both.
    bool Profile = false;
    for (std::size_t I = 0; I < Result.Blocks.size(); ++I)
      Profile = Profile || (!Drop[I] && TypeIs(Result.Blocks[I], "iCCP"));
    for (std::size_t I = 0; I < Result.Blocks.size(); ++I)
      if (Profile && TypeIs(Result.Blocks[I], "sRGB")) {
        Drop[I] = true;
        Say(Result.Dropped,
            "an sRGB chunk: the file has an ICC profile as well, and PNG takes "
            "one of the two");
      }
  }
  TPictureMetadata Kept;
  Kept.Format = Result.Format;
  Kept.Dropped = std::move(Result.Dropped);
  for (std::size_t I = 0; I < Result.Blocks.size(); ++I)
    if (!Drop[I]) Kept.Blocks.push_back(std::move(Result.Blocks[I]));
  *this = TMetadataScanner();
  return Kept;
}

namespace {

// A file read by its descriptor: opened without waiting, so that a named pipe with no writer
// is never waited on, and taken only when it is a regular file.
class TPlainFile {
 public:
  explicit TPlainFile(const std::filesystem::path& FileName) {
    FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat Info {};
    if (FHandle >= 0 && (::fstat(FHandle, &Info) != 0 || !S_ISREG(Info.st_mode))) {
      ::close(FHandle);
      FHandle = -1;
    }
    if (FHandle >= 0) FSize = static_cast<std::uint64_t>(Info.st_size);
  }
  ~TPlainFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TPlainFile(const TPlainFile&) = delete;
  TPlainFile& operator=(const TPlainFile&) = delete;

  bool Open() const { return FHandle >= 0; }
  std::uint64_t Size() const { return FSize; }
  std::uint64_t At() const { return FAt; }
  // Count bytes into To; fewer at the end of the file or on a failure.
  std::size_t Read(std::uint8_t* To, std::size_t Count) {
    std::size_t Done = 0;
    while (Done < Count) {
      const ssize_t Got = ::read(FHandle, To + Done, Count - Done);
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0) break;
      Done += static_cast<std::size_t>(Got);
    }
    FAt += Done;
    return Done;
  }
  bool Skip(std::uint64_t Count) {
    if (Count > FSize - std::min(FSize, FAt)) return false;
    if (::lseek(FHandle, static_cast<off_t>(FAt + Count), SEEK_SET) < 0) return false;
    FAt += Count;
    return true;
  }

 private:
  int FHandle = -1;
  std::uint64_t FSize = 0, FAt = 0;
};

}  // namespace

TPictureMetadata MetadataOfFile(const std::filesystem::path& FileName) {
  TPlainFile In(FileName);
  TMetadataScanner Scanner;
  std::vector<std::uint8_t> Bytes(8);
  const auto ReadInto = [&](std::size_t Count) {
    Bytes.resize(Count);
    const std::size_t Got = In.Read(Bytes.data(), Count);
    Bytes.resize(Got);
    return Got == Count;
  };
  if (!In.Open() || !ReadInto(2)) return {};
  Scanner.Feed(Bytes.data(), 2);
  if (Bytes[0] == 0xFF) {
    // Every block a JPEG's read keeps stands before its first scan, where the scan ends.
    while (!Scanner.Done() && ReadInto(1 << 16))
      Scanner.Feed(Bytes.data(), Bytes.size());
    if (!Scanner.Done()) Scanner.Feed(Bytes.data(), Bytes.size());
    return Scanner.Take();
  }
  if (!ReadInto(6)) return {};
  Scanner.Feed(Bytes.data(), 6);
  // Chunks up to IEND; the data of those not kept (the pixels among them) is passed over,
  // and the scanner shown zeros in its place, which it does not keep.
  const std::vector<std::uint8_t> Zeros(1 << 16);
  while (ReadInto(8)) {
    Scanner.Feed(Bytes.data(), 8);
    const std::uint64_t Body = std::uint64_t{Be32(Bytes.data())} + 4;
    const bool Wanted =
        std::memcmp(Bytes.data() + 4, "IHDR", 4) == 0 || KeptChunk(Bytes.data() + 4);
    if (std::memcmp(Bytes.data() + 4, "IEND", 4) == 0 || Body > 0x80000003u) break;
    // A length past the end of the file ends the walk, as it ends a read.
    if (Body > In.Size() - std::min(In.Size(), In.At())) break;
    if (Wanted && Body <= TMetadataScanner::MaxKept) {
      if (!ReadInto(static_cast<std::size_t>(Body))) break;
      Scanner.Feed(Bytes.data(), Bytes.size());
    } else {
      if (!In.Skip(Body)) break;
      for (std::uint64_t Left = Body; Left > 0;) {
        const auto Part = static_cast<std::size_t>(std::min<std::uint64_t>(Left, Zeros.size()));
        Scanner.Feed(Zeros.data(), Part);
        Left -= Part;
      }
    }
  }
  return Scanner.Take();
}

// ---------------------------------------------------------------------------------------
// Conversion for a write

namespace {

constexpr std::size_t MostSegment = 0xFFFF - 2;  // a JPEG segment's contents
constexpr char IccKeyword[] = "ICC profile";

TBlock Segment(std::uint8_t Marker, const char* Id, std::size_t IdLength, const std::uint8_t* Data,
               std::size_t Count) {
  TBlock B{0xFF, Marker};
  PutBe16(B, 2 + IdLength + Count);
  B.insert(B.end(), Id, Id + IdLength);
  B.insert(B.end(), Data, Data + Count);
  return B;
}

TBlock Chunk(const char* Type, const TBlock& Data) {
  TBlock B;
  PutBe32(B, Data.size());
  B.insert(B.end(), Type, Type + 4);
  B.insert(B.end(), Data.begin(), Data.end());
  PutBe32(B, Crc32(B.data() + 4, B.size() - 4));
  return B;
}

// EXIF's TIFF structure read in its byte order.
class TTiff {
 public:
  explicit TTiff(TBlock& Bytes) : F(Bytes), FLittle(Bytes[0] == 'I') {}
  bool Has(std::uint64_t At, std::uint64_t Count) const { return At + Count <= F.size(); }
  std::uint32_t U16(std::size_t At) const {
    return FLittle ? std::uint32_t{F[At]} | std::uint32_t{F[At + 1]} << 8 : Be16(&F[At]);
  }
  std::uint32_t U32(std::size_t At) const {
    return FLittle ? U16(At) | U16(At + 2) << 16 : Be32(&F[At]);
  }
  void Zero32(std::size_t At) { std::fill_n(F.begin() + static_cast<std::ptrdiff_t>(At), 4, 0); }

 private:
  TBlock& F;
  bool FLittle;
};

// Takes the thumbnail out of EXIF's TIFF structure: the first directory's link to the
// second (the thumbnail's) is cut, and the second directory and the JPEG it points to are
// cut off where they end the structure, as cameras write them, or zeroed where they do not.
// Whether there was one.
bool WithoutThumbnail(TBlock& Tiff) {
  if (!TiffHeader(Tiff.data(), Tiff.size())) return false;
  TTiff T(Tiff);
  const std::uint64_t First = T.U32(4);
  const std::uint64_t Link = First + 2 + 12 * std::uint64_t{T.U16(static_cast<std::size_t>(First))};
  if (!T.Has(Link, 4)) return false;
  const std::uint64_t Second = T.U32(static_cast<std::size_t>(Link));
  if (Second == 0) return false;
  T.Zero32(static_cast<std::size_t>(Link));
  // The spans to take out, past the first directory.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans;
  if (Second >= Link + 4 && T.Has(Second, 2)) {
    const std::uint64_t Entries = T.U16(static_cast<std::size_t>(Second));
    const std::uint64_t End = Second + 2 + 12 * Entries + 4;
    if (T.Has(Second, End - Second)) {
      std::uint64_t Offset = 0, Length = 0;
      for (std::uint64_t E = Second + 2; E + 12 <= End - 4; E += 12) {
        const std::uint32_t Tag = T.U16(static_cast<std::size_t>(E));
        if (Tag == 0x0201) Offset = T.U32(static_cast<std::size_t>(E + 8));
        if (Tag == 0x0202) Length = T.U32(static_cast<std::size_t>(E + 8));
      }
      Spans.emplace_back(Second, End);
      // Only bytes that are a JPEG's: a directory that points elsewhere is not believed.
      if (Offset >= Link + 4 && Length >= 2 && T.Has(Offset, Length) &&
          Tiff[static_cast<std::size_t>(Offset)] == 0xFF &&
          Tiff[static_cast<std::size_t>(Offset + 1)] == 0xD8)
        Spans.emplace_back(Offset, Offset + Length);
    }
  }
  std::sort(Spans.begin(), Spans.end());
  for (const auto& [From, To] : Spans)
    std::fill(Tiff.begin() + static_cast<std::ptrdiff_t>(From),
              Tiff.begin() + static_cast<std::ptrdiff_t>(To), 0);
  while (!Spans.empty() && Spans.back().second == Tiff.size()) {
    Tiff.resize(static_cast<std::size_t>(Spans.back().first));
    Spans.pop_back();
  }
  return true;
}

// The kinds that go from one format to the other.
enum class TKind : std::uint8_t { Exif, Icc, Xmp, Adobe, Other };

TKind KindOf(TPictureFormat Format, const TBlock& B) {
  if (Format == TPictureFormat::Jpeg) {
    if (B[1] == 0xE1 && StartsWith(B, 4, "Exif\0\0", 6)) return TKind::Exif;
    if (B[1] == 0xE1 && StartsWith(B, 4, XmpNamespace, sizeof XmpNamespace)) return TKind::Xmp;
    if (B[1] == 0xE2 && StartsWith(B, 4, "ICC_PROFILE\0", 12) && B.size() >= 18) return TKind::Icc;
    if (B[1] == 0xEE && StartsWith(B, 4, "Adobe", 5) && B.size() == 16) return TKind::Adobe;
    return TKind::Other;
  }
  if (TypeIs(B, "eXIf")) return TKind::Exif;
  if (TypeIs(B, "iCCP") && KeywordLength(B.data() + 8, B.size() - 12) + 2 <= B.size() - 12)
    return TKind::Icc;
  if (TypeIs(B, "iTXt") && StartsWith(B, 8, XmpKeyword, sizeof XmpKeyword)) return TKind::Xmp;
  return TKind::Other;
}

// Whether B is one whole segment or chunk of the format, as a read keeps them; the blocks a
// caller sets may be anything.
bool Whole(TPictureFormat Format, const TBlock& B) {
  if (Format == TPictureFormat::Jpeg)
    return B.size() >= 4 && B[0] == 0xFF && Be16(B.data() + 2) + 2 == B.size();
  return B.size() >= 12 && Be32(B.data()) + 12 == B.size();
}

// The bytes a block of a kind carries, whatever its format: the TIFF structure, the whole
// profile (from the first of a JPEG's parts, all of them; none from the others), the packet.
bool Payload(TPictureFormat Format, const TPictureMetadata& M, std::size_t Index, TBlock& Out) {
  const TBlock& B = M.Blocks[Index];
  const TKind Kind = KindOf(Format, B);
  std::string Why;
  if (Format == TPictureFormat::Jpeg) {
    if (Kind == TKind::Exif) Out.assign(B.begin() + 10, B.end());
    if (Kind == TKind::Xmp)
      Out.assign(B.begin() + 4 + static_cast<std::ptrdiff_t>(sizeof XmpNamespace), B.end());
    if (Kind == TKind::Icc) {
      for (std::size_t I = 0; I < Index; ++I)
        if (KindOf(Format, M.Blocks[I]) == TKind::Icc) return false;
      Out.clear();
      for (std::uint8_t Seq = 1; Seq <= B[4 + 13]; ++Seq)
        for (const TBlock& Part : M.Blocks)
          if (KindOf(Format, Part) == TKind::Icc && Part[4 + 12] == Seq)
            Out.insert(Out.end(), Part.begin() + 4 + 14, Part.end());
    }
    return true;
  }
  const std::uint8_t* D = B.data() + 8;
  const std::size_t Size = B.size() - 12;
  if (Kind == TKind::Exif) Out.assign(D, D + Size);
  if (Kind == TKind::Icc) {
    const std::size_t At = KeywordLength(D, Size) + 2;
    return Inflate(D + At, Size - At, TMetadataScanner::MaxInflated, Out, Why);
  }
  if (Kind == TKind::Xmp) {
    std::size_t At = sizeof XmpKeyword;
    if (Size < At + 2) return false;
    const bool Compressed = D[At] == 1;
    At += 2;
    for (int Field = 0; Field < 2; ++Field) {  // language and translated keyword
      const void* End = std::memchr(D + At, 0, Size - At);
      if (End == nullptr) return false;
      At = static_cast<std::size_t>(static_cast<const std::uint8_t*>(End) - D) + 1;
    }
    if (Compressed) return Inflate(D + At, Size - At, TMetadataScanner::MaxInflated, Out, Why);
    Out.assign(D + At, D + Size);
  }
  return true;
}

const char* FormatName(TPictureFormat Format) {
  switch (Format) {
    case TPictureFormat::Png:
      return "PNG";
    case TPictureFormat::Jpeg:
      return "JPEG";
    default:
      return "BMP";
  }
}

}  // namespace

TPictureMetadata MetadataFor(const TPictureMetadata& Metadata, TPictureFormat To) {
  const TPictureFormat From = Metadata.Format;
  TPictureMetadata Result;
  Result.Format = To;
  // Copied, then moved in: GCC 12 for aarch64 sees a null dereference in a copy assignment
  // into the empty list that cannot happen.
  std::vector<std::string> Dropped(Metadata.Dropped);
  Result.Dropped = std::move(Dropped);
  const std::string NoPlace = std::string(": a ") + FormatName(To) + " file has no place for it";
  bool Thumbnail = false;
  for (std::size_t I = 0; I < Metadata.Blocks.size(); ++I) {
    const TBlock& B = Metadata.Blocks[I];
    if (!Whole(From, B)) {
      Say(Result.Dropped, "a block that is not a whole segment or chunk");
      continue;
    }
    const TKind Kind = KindOf(From, B);
    const std::string Name = BlockName(From, B);
    if (To == TPictureFormat::Bmp || From == TPictureFormat::Bmp) {
      Say(Result.Dropped, Name + NoPlace);
      continue;
    }
    if (Kind == TKind::Adobe) {
      // Byte 11 of its contents: 0 RGB or CMYK, 1 YCbCr, 2 YCCK.
      if (To != TPictureFormat::Jpeg)
        Say(Result.Dropped, Name + ": it tells how a JPEG codes its colours" + NoPlace.substr(1));
      else if (B[4 + 11] != 1)
        Say(Result.Dropped, Name + ": its colour transform " + std::to_string(B[4 + 11]) +
                                " is not the YCbCr that the JPEG writer codes");
      else
        Result.Blocks.push_back(B);
      continue;
    }
    if (Kind == TKind::Other) {
      if (From == To)
        Result.Blocks.push_back(B);
      else
        Say(Result.Dropped, Name + NoPlace);
      continue;
    }
    if (From == To && Kind != TKind::Exif) {
      Result.Blocks.push_back(B);
      continue;
    }
    TBlock Data;
    if (!Payload(From, Metadata, I, Data)) continue;  // a later part of a profile
    if (Data.empty()) {
      Say(Result.Dropped, Name + ": it is empty");
      continue;
    }
    if (Kind == TKind::Exif) Thumbnail = WithoutThumbnail(Data) || Thumbnail;
    if (To == TPictureFormat::Png) {
      if (Kind == TKind::Exif) {
        Result.Blocks.push_back(Chunk("eXIf", Data));
      } else if (Kind == TKind::Xmp) {
        if (!Utf8(Data.data(), Data.size())) {
          Say(Result.Dropped, Name + ": it is not UTF-8, as PNG's iTXt chunk must be");
          continue;
        }
        TBlock Text(XmpKeyword, XmpKeyword + sizeof XmpKeyword);
        Text.insert(Text.end(), {0, 0, 0, 0});  // uncompressed, no language, no translation
        Text.insert(Text.end(), Data.begin(), Data.end());
        Result.Blocks.push_back(Chunk("iTXt", Text));
      } else {
        const TBlock Packed = Deflated(Data);
        if (Packed.empty()) {
          Say(Result.Dropped, Name + ": this build cannot compress it");
          continue;
        }
        TBlock Profile(IccKeyword, IccKeyword + sizeof IccKeyword);
        Profile.push_back(0);  // deflate
        Profile.insert(Profile.end(), Packed.begin(), Packed.end());
        Result.Blocks.push_back(Chunk("iCCP", Profile));
      }
      continue;
    }
    // Into a JPEG.
    if (Kind == TKind::Exif || Kind == TKind::Xmp) {
      const char* Id = Kind == TKind::Exif ? "Exif\0" : XmpNamespace;
      const std::size_t IdLength = Kind == TKind::Exif ? 6 : sizeof XmpNamespace;
      if (IdLength + Data.size() > MostSegment)
        Say(Result.Dropped, Name + ": it is longer than one JPEG segment holds");
      else
        Result.Blocks.push_back(Segment(0xE1, Id, IdLength, Data.data(), Data.size()));
      continue;
    }
    constexpr std::size_t Part = MostSegment - 14;
    const std::size_t Parts = (Data.size() + Part - 1) / Part;
    if (Parts > 255) {
      Say(Result.Dropped, Name + ": it is longer than 255 JPEG segments hold");
      continue;
    }
    for (std::size_t K = 0; K < Parts; ++K) {
      const std::size_t At = K * Part, Count = std::min(Part, Data.size() - At);
      char Id[14] = "ICC_PROFILE";
      Id[12] = static_cast<char>(K + 1);
      Id[13] = static_cast<char>(Parts);
      Result.Blocks.push_back(Segment(0xE2, Id, 14, Data.data() + At, Count));
    }
  }
  if (Thumbnail)
    Say(Result.Dropped,
        "the EXIF thumbnail: it would show the picture as it was before the change");
  return Result;
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {
constexpr std::size_t PassUnchanged = std::numeric_limits<std::size_t>::max();
}

std::size_t TMetadataSink::Prefix(bool AtEnd) const {
  const std::vector<std::uint8_t>& H = FHead;
  if (FMetadata.Format == TPictureFormat::Png) {
    // The signature and IHDR: 8 bytes, then 4 of length, 4 of type, 13 of data, 4 of CRC.
    if (H.size() < 33) return AtEnd ? PassUnchanged : 0;
    if (std::memcmp(H.data(), PngSignature, 8) != 0 || Be32(H.data() + 8) != 13 ||
        std::memcmp(H.data() + 12, "IHDR", 4) != 0)
      return PassUnchanged;
    return 33;
  }
  if (FMetadata.Format == TPictureFormat::Jpeg) {
    if (H.size() < 4) return AtEnd ? PassUnchanged : 0;
    if (H[0] != 0xFF || H[1] != 0xD8) return PassUnchanged;
    if (H[2] != 0xFF || H[3] != 0xE0) return 2;
    if (H.size() < 6) return AtEnd ? PassUnchanged : 0;
    const std::size_t After = 4 + Be16(H.data() + 4);
    if (H.size() < After) return AtEnd ? PassUnchanged : 0;
    return After;
  }
  return PassUnchanged;
}

void TMetadataSink::Release(std::size_t Before) {
  FPassing = true;
  const auto Pass = [this](const std::uint8_t* From, std::size_t Count) {
    if (Count > 0) FInner.Write(From, Count);
  };
  if (Before == PassUnchanged) {
    Pass(FHead.data(), FHead.size());
  } else {
    Pass(FHead.data(), Before);
    for (const std::vector<std::uint8_t>& Block : FMetadata.Blocks)
      Pass(Block.data(), Block.size());
    Pass(FHead.data() + Before, FHead.size() - Before);
  }
  FHead.clear();
  FHead.shrink_to_fit();
}

void TMetadataSink::WriteAll(const void* From, std::size_t Count) {
  if (Count == 0) return;
  if (FPassing) {
    FInner.Write(From, Count);
    return;
  }
  const auto* Bytes = static_cast<const std::uint8_t*>(From);
  FHead.insert(FHead.end(), Bytes, Bytes + Count);
  if (const std::size_t Before = Prefix(false); Before != 0) Release(Before);
}

void TMetadataSink::Finish() {
  Flush();
  if (!FPassing) Release(Prefix(true));
}

}  // namespace platform
