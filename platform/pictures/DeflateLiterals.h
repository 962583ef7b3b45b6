// A deflate block of literals alone under a Huffman code made for its bytes: the writer's
// coder for bands of rows that repeat little (photographs, noise), where a search for matches
// costs most of the time and finds little; a code of the band's own gives such bands a
// smaller stream than a fast search does, at several times the speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::deflate_literals {

// Whether Data, the filtered rows of a band, may be better written as literals: it has few runs
// of zero bytes (aligned runs of eight counted), which are what a search for matches gains most
// on in filtered rows (flat areas, and areas that repeat the row above). A band that has few may
// still repeat in other ways (a drawing's strokes and letters): the writer tries a sample.
bool Suits(const std::uint8_t* Data, std::size_t Count);

inline constexpr int MostBits = 14;

// A code of the literals and the end of the block: each symbol's length and its bits (reversed,
// in deflate's order).
struct TCode {
  std::vector<std::uint8_t> Lengths;
  std::vector<std::uint32_t> Codes;
};

// The code for Data's bytes, made from a sample of them: no longer than MostBits, and every
// byte value has one whether Data holds it or not.
TCode MakeCode(const std::uint8_t* Data, std::size_t Count);

// The bits Data's bytes take under Code, the block's header and end left out.
std::uint64_t Bits(const TCode& Code, const std::uint8_t* Data, std::size_t Count);

// Appends to Out one dynamic Huffman block holding Data's bytes as literals under Code (made
// for Data by MakeCode), final where Last is. A final block is padded to a byte; after another
// an empty stored block follows, as a sync flush ends, so that the stream goes on at a byte
// boundary.
void Write(const TCode& Code, const std::uint8_t* Data, std::size_t Count, bool Last,
           std::vector<std::uint8_t>& Out);

// The code lengths of Huffman's construction for Frequencies (a length of 0 where a frequency is
// 0), none longer than Most: where the construction gives longer ones, the frequencies are
// halved (those above 0 kept above 0) and it is made again. Two symbols at least must have a
// frequency above 0; the code is then complete, as zlib requires of every code but a lone one.
std::vector<std::uint8_t> CodeLengths(const std::vector<std::uint64_t>& Frequencies, int Most);

}  // namespace platform::deflate_literals
