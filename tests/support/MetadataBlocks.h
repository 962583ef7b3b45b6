// JPEG segments and PNG chunks made and taken apart byte by byte, without the codecs: an
// EXIF block that says a photograph is turned, ICC profile parts, text chunks; and the list
// of the blocks a file holds, to see what a write kept.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

using TBlock = std::vector<std::uint8_t>;

inline void PutBe16(TBlock& B, std::uint32_t V) {
  B.push_back(static_cast<std::uint8_t>(V >> 8));
  B.push_back(static_cast<std::uint8_t>(V));
}
inline void PutBe32(TBlock& B, std::uint32_t V) {
  PutBe16(B, V >> 16);
  PutBe16(B, V & 0xFFFF);
}
inline std::uint32_t GetBe16(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 8 | P[1];
}
inline std::uint32_t GetBe32(const std::uint8_t* P) {
  return GetBe16(P) << 16 | GetBe16(P + 2);
}

// A JPEG segment: FF, the marker, the length, the contents.
inline TBlock JpegSegment(std::uint8_t Marker, const TBlock& Contents) {
  TBlock B{0xFF, Marker};
  PutBe16(B, static_cast<std::uint32_t>(Contents.size() + 2));
  B.insert(B.end(), Contents.begin(), Contents.end());
  return B;
}

// The APP1 segment a camera writes: "Exif", a big-endian TIFF header and one IFD holding
// the orientation (tag 0x0112, one SHORT) and a camera's name (an ASCII string).
inline TBlock ExifSegment(std::uint16_t Orientation) {
  TBlock C{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A};
  PutBe32(C, 8);                           // the IFD follows the header
  PutBe16(C, 2);                           // two entries, in the order of their tags
  const std::string Model = "Test phone";  // 11 bytes with its zero: past the IFD
  PutBe16(C, 0x0110);
  PutBe16(C, 2);  // ASCII
  PutBe32(C, static_cast<std::uint32_t>(Model.size() + 1));
  PutBe32(C, 8 + 2 + 2 * 12 + 4);
  PutBe16(C, 0x0112);
  PutBe16(C, 3);  // SHORT
  PutBe32(C, 1);
  PutBe16(C, Orientation);
  PutBe16(C, 0);
  PutBe32(C, 0);  // no next IFD
  C.insert(C.end(), Model.begin(), Model.end());
  C.push_back(0);
  return JpegSegment(0xE1, C);
}

// The orientation an EXIF segment (as ExifSegment writes it) gives, or 0.
inline std::uint16_t OrientationOf(const TBlock& Segment) {
  const std::size_t Tiff = 4 + 6;
  if (Segment.size() < Tiff + 8 + 2 || Segment[1] != 0xE1) return 0;
  const std::uint8_t* T = Segment.data() + Tiff;
  const std::uint32_t Ifd = GetBe32(T + 4);
  if (Tiff + Ifd + 2 > Segment.size()) return 0;
  const std::uint32_t Count = GetBe16(T + Ifd);
  for (std::uint32_t I = 0; I < Count && Tiff + Ifd + 2 + 12 * (I + 1) <= Segment.size(); ++I) {
    const std::uint8_t* E = T + Ifd + 2 + 12 * I;
    if (GetBe16(E) == 0x0112) return static_cast<std::uint16_t>(GetBe16(E + 8));
  }
  return 0;
}

// An ICC profile of Size bytes (at least 132) for RGB pixels: its header, no tags, and
// recognisable bytes to fill it; not one a colour system would use.
inline TBlock IccProfile(std::size_t Size, std::uint8_t Seed = 1) {
  TBlock P(Size, 0);
  for (std::size_t I = 132; I < Size; ++I)
    P[I] = static_cast<std::uint8_t>(Seed + I * 7);
  for (std::size_t K = 0; K < 4; ++K)
    P[K] = static_cast<std::uint8_t>(Size >> (24 - 8 * K));
  const std::string Fields = std::string("\x02\x10\0\0mntrRGB XYZ ", 16);  // version, class, spaces
  for (std::size_t K = 0; K < Fields.size(); ++K)
    P[8 + K] = static_cast<std::uint8_t>(Fields[K]);
  for (std::size_t K = 0; K < 4; ++K)
    P[36 + K] = static_cast<std::uint8_t>("acsp"[K]);
  // The D50 illuminant of the profile connection space; then a tag count of 0.
  const std::uint8_t D50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
  for (std::size_t K = 0; K < 12; ++K)
    P[68 + K] = D50[K];
  return P;
}

// Part Seq of Count of an ICC profile, as APP2 carries it.
inline TBlock IccSegment(std::uint8_t Seq, std::uint8_t Count, const TBlock& Part) {
  TBlock C{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, Seq, Count};
  C.insert(C.end(), Part.begin(), Part.end());
  return JpegSegment(0xE2, C);
}

inline std::uint32_t Crc32(const std::uint8_t* P, std::size_t N) {
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (std::size_t I = 0; I < N; ++I) {
    Crc ^= P[I];
    for (int K = 0; K < 8; ++K)
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  return ~Crc;
}

// A PNG chunk: length, type, data, CRC.
inline TBlock PngChunk(const char (&Type)[5], const TBlock& Data) {
  TBlock B;
  PutBe32(B, static_cast<std::uint32_t>(Data.size()));
  B.insert(B.end(), Type, Type + 4);
  B.insert(B.end(), Data.begin(), Data.end());
  PutBe32(B, Crc32(B.data() + 4, B.size() - 4));
  return B;
}
inline TBlock Text(const std::string& S) {
  return TBlock(S.begin(), S.end());
}

// The segments of a JPEG file from SOI to its first scan, each whole; empty if it is none.
inline std::vector<TBlock> JpegSegments(const TBlock& File) {
  std::vector<TBlock> Segments;
  if (File.size() < 2 || File[0] != 0xFF || File[1] != 0xD8) return Segments;
  std::size_t At = 2;
  while (At + 4 <= File.size() && File[At] == 0xFF && File[At + 1] != 0xDA) {
    const std::size_t End = At + 2 + GetBe16(File.data() + At + 2);
    if (End > File.size()) break;
    Segments.emplace_back(File.begin() + static_cast<std::ptrdiff_t>(At),
                          File.begin() + static_cast<std::ptrdiff_t>(End));
    At = End;
  }
  return Segments;
}

// The chunks of a PNG file, each whole; empty if it is none.
inline std::vector<TBlock> PngChunks(const TBlock& File) {
  std::vector<TBlock> Chunks;
  if (File.size() < 8 || File[0] != 0x89) return Chunks;
  std::size_t At = 8;
  while (At + 12 <= File.size()) {
    const std::size_t End = At + 12 + GetBe32(File.data() + At);
    if (End > File.size()) break;
    Chunks.emplace_back(File.begin() + static_cast<std::ptrdiff_t>(At),
                        File.begin() + static_cast<std::ptrdiff_t>(End));
    At = End;
  }
  return Chunks;
}

inline std::string ChunkType(const TBlock& Chunk) {
  return Chunk.size() >= 8 ? std::string(Chunk.begin() + 4, Chunk.begin() + 8) : "";
}

// File with Blocks put in at byte At.
inline TBlock Inserted(TBlock File, std::size_t At, const std::vector<TBlock>& Blocks) {
  for (auto I = Blocks.rbegin(); I != Blocks.rend(); ++I)
    File.insert(File.begin() + static_cast<std::ptrdiff_t>(At), I->begin(), I->end());
  return File;
}

// Where blocks go in a file the codecs wrote: after a JPEG's SOI and JFIF segment, after a
// PNG's IHDR.
inline std::size_t JpegInsertAt(const TBlock& File) {
  return File[3] == 0xE0 ? 4 + GetBe16(File.data() + 4) : 2;
}
inline constexpr std::size_t PngInsertAt = 8 + 25;

}  // namespace testing_support
