#include "platform/MetadataBlocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform {

namespace {

constexpr std::uint8_t PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t Be16(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 8 | P[1];
}
std::uint32_t Be32(const std::uint8_t* P) {
  // The first byte is widened before the shift; as an int, 80 shifted by 24 would run into the
  // sign.
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}

// Length is passed in because the texts compared contain zero bytes, at which strlen would stop.
bool StartsWith(const std::vector<std::uint8_t>& Block, std::size_t At, const char* Text,
                std::size_t Length) {
  return Block.size() >= At + Length && std::memcmp(Block.data() + At, Text, Length) == 0;
}

// The PNG chunks kept: colour (ICC profile, gamma), physical size, and the three kinds of text.
bool KeptChunk(const std::uint8_t* Type) {
  for (const char* Kept : {"iCCP", "gAMA", "pHYs", "tEXt", "zTXt", "iTXt"})
    if (std::memcmp(Type, Kept, 4) == 0) return true;
  return false;
}

// The start-of-frame markers, whose segment gives the number of colour components.
bool FrameMarker(std::uint8_t Code) {
  // C4, C8 and CC lie inside the range but start no frame: they are the Huffman tables, a reserved
  // code and the arithmetic coding conditions.
  return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading

void TMetadataScanner::Feed(const std::uint8_t* Bytes, std::size_t Count) {
  // Headers are gathered byte by byte and bodies taken in bulk, so a piece may end anywhere and
  // the next Feed goes on from there.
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
      // Fill bytes are not stored, so FF FF E1 leaves FF E1 in FHead and the offsets into a kept
      // block hold.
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

// Called after each byte until the format is settled. For PNG the newest byte is compared with its
// place in the signature, so a mismatch ends the scan at once.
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
  if (FState == TState::JpegLength) {
    if (FHead.size() < 4) return;
    // A JPEG length counts its own two bytes: 16 leaves 14 of body, and less than 2 is malformed.
    const std::uint32_t Length = Be16(FHead.data() + 2);
    if (Length < 2) {
      FState = TState::Done;
      return;
    }
    const std::uint8_t Code = FHead[1];
    FLeft = Length - 2;
    FKeep = Code == 0xE1 || Code == 0xE2 || FrameMarker(Code);
  } else {
    if (FHead.size() < 8) return;
    const std::uint32_t Length = Be32(FHead.data());
    const std::uint8_t* Type = FHead.data() + 4;
    if (Length > 0x7FFFFFFFu || std::memcmp(Type, "IEND", 4) == 0) {
      FState = TState::Done;
      return;
    }
    FLeft = std::uint64_t{Length} + 4;  // the data and its CRC
    // IHDR is gathered for its colour type alone; EndBody does not put it among the results.
    FKeep = std::memcmp(Type, "IHDR", 4) == 0 || KeptChunk(Type);
  }
  // A block that would take the total past MaxKept is still walked through, as its length is
  // needed to find the next header, but its bytes are not stored.
  if (FKeep && FKept + FHead.size() + FLeft > MaxKept) FKeep = false;
  // The block begins with its own header, so it can later be written out as it is.
  FBlock = FHead;
  FHead.clear();
  FState = TState::Body;
  // A JPEG segment of length 2 has no body, so it is closed here without waiting for another byte.
  if (FLeft == 0) EndBody();
}

void TMetadataScanner::EndBody() {
  std::vector<std::uint8_t> Block = std::move(FBlock);
  FBlock.clear();
  bool Kept = false, Icc = false;
  if (FFormat == TPictureFormat::Jpeg) {
    FState = TState::JpegMarker;
    const std::uint8_t Code = Block.size() >= 2 ? Block[1] : 0;
    // Nothing was stored of this body, so there is nothing to judge.
    if (!FKeep) {
    } else if (FrameMarker(Code)) {
      // Precision, height, width, then the number of components.
      if (Block.size() >= 10) FColour = Block[9] >= 3;
    } else if (Code == 0xE1) {
      // The text starts at 4, after the marker and the length. Other data under the same marker,
      // such as XMP, is not kept.
      Kept = StartsWith(Block, 4, "Exif\0\0", 6);
    } else if (Code == 0xE2) {
      Kept = Icc = StartsWith(Block, 4, "ICC_PROFILE\0", 12);
    }
  } else {
    FState = TState::PngHeader;
    if (FKeep && std::memcmp(Block.data() + 4, "IHDR", 4) == 0) {
      // Width, height, depth, then the colour type, whose bit 2 says colour.
      if (Block.size() >= 8 + 13) FColour = (Block[8 + 9] & 2) != 0;
    } else if (FKeep) {
      Kept = true;
      Icc = std::memcmp(Block.data() + 4, "iCCP", 4) == 0;
    }
  }
  if (!Kept) return;
  // The index is taken before the push, so it is the block's own; Take needs it to find the
  // profiles again.
  if (Icc) FIccBlocks.push_back(FResult.Blocks.size());
  FKept += Block.size();
  FResult.Blocks.push_back(std::move(Block));
}

TPictureMetadata TMetadataScanner::Take() {
  TPictureMetadata Result = std::move(FResult);
  Result.Format = FFormat;
  // Profiles are dropped unless a header has said the picture is in colour. Erasing from the back
  // keeps the earlier indexes right: with 1 and 2, taking out 1 first would move 2.
  if (!FColour)
    for (auto I = FIccBlocks.rbegin(); I != FIccBlocks.rend(); ++I)
      Result.Blocks.erase(Result.Blocks.begin() + static_cast<std::ptrdiff_t>(*I));
  *this = TMetadataScanner();
  return Result;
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
// Writing

namespace {
// Cannot be a real offset; 0 is taken, as it means that more bytes are needed.
constexpr std::size_t PassUnchanged = std::numeric_limits<std::size_t>::max();
}

// Finds where the blocks go: an offset into FHead, 0 to wait for more, or PassUnchanged when the
// start is not the expected one. With AtEnd nothing more will come, so waiting becomes
// PassUnchanged.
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
    // A JFIF segment stays directly behind the start marker and the blocks follow it. With its
    // usual length of 16 that is 4 + 16 = 20.
    const std::size_t After = 4 + Be16(H.data() + 4);
    if (H.size() < After) return AtEnd ? PassUnchanged : 0;
    return After;
  }
  return PassUnchanged;
}

void TMetadataSink::Release(std::size_t Before) {
  // Set before the writes, so if one throws, Finish does not send the held bytes a second time.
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
  // Tried again with each write, since the start may arrive in pieces of any size.
  if (const std::size_t Before = Prefix(false); Before != 0) Release(Before);
}

void TMetadataSink::Finish() {
  Flush();
  // Output that ended before its start was complete goes out as it is, without the blocks.
  if (!FPassing) Release(Prefix(true));
}

}  // namespace platform
