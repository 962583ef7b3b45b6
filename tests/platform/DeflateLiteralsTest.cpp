// The writer's coder of literals: blocks zlib inflates back to their bytes, final or ending on
// a byte boundary as a sync flush does, for bytes of every spread; and the code lengths it
// makes: complete (as zlib requires) and within their bound.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/pictures/DeflateLiterals.h"

namespace platform {
namespace {

using TBytes = std::vector<std::uint8_t>;

// zlib's raw inflate of Stream: the bytes it makes, and whether it found the final block's end
// having taken every byte.
TBytes Inflate(const TBytes& Stream, bool& Ended, bool& Refused) {
  z_stream Z{};
  EXPECT_EQ(inflateInit2(&Z, -15), Z_OK);
  TBytes Out(1 << 20);
  TBytes Made;
  Z.next_in = const_cast<Bytef*>(Stream.data());
  Z.avail_in = static_cast<uInt>(Stream.size());
  int Result = Z_OK;
  do {
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    Result = inflate(&Z, Z_SYNC_FLUSH);
    Made.insert(Made.end(), Out.data(), Out.data() + (Out.size() - Z.avail_out));
  } while (Result == Z_OK && Z.avail_in > 0);
  Ended = Result == Z_STREAM_END && Z.avail_in == 0;
  Refused = Result != Z_OK && Result != Z_STREAM_END && Result != Z_BUF_ERROR;
  inflateEnd(&Z);
  return Made;
}

// Bytes of each spread a band meets: one value alone (every other code unused but present),
// two, uniform noise, a photograph's filtered bytes (most near zero), and a spread so steep
// that Huffman's own code would be longer than the bound. Lengths around the steps of four
// and of the counting's 256.
TEST(DeflateLiterals, BlocksInflateBackToTheirBytes) {
  std::mt19937 Random(9);
  const auto Make = [&](int Kind, std::size_t N) {
    TBytes D(N);
    for (std::size_t I = 0; I < N; ++I) {
      switch (Kind) {
        case 0:
          D[I] = 7;
          break;
        case 1:
          D[I] = I % 3 == 0 ? 200 : 1;
          break;
        case 2:
          D[I] = static_cast<std::uint8_t>(Random());
          break;
        case 3: {
          const int V = static_cast<int>(Random() % 9) - 4 + static_cast<int>(Random() % 3);
          D[I] = static_cast<std::uint8_t>(V);
          break;
        }
        default: {
          // Value v about twice as often as v + 1.
          std::uint8_t V = 0;
          while (V < 40 && (Random() & 1) != 0)
            ++V;
          D[I] = V;
          break;
        }
      }
    }
    return D;
  };
  for (int Kind = 0; Kind < 5; ++Kind)
    for (const std::size_t N : {1u, 3u, 4u, 255u, 256u, 257u, 4099u, 300000u})
      for (const bool Last : {false, true}) {
        SCOPED_TRACE("kind " + std::to_string(Kind) + ", " + std::to_string(N) + " bytes" +
                     (Last ? ", last" : ""));
        const TBytes Data = Make(Kind, N);
        // The block goes after bytes already there, as a band's after the zlib header.
        TBytes Stream = {0xAB};
        deflate_literals::Write(deflate_literals::MakeCode(Data.data(), Data.size()), Data.data(),
                                Data.size(), Last, Stream);
        ASSERT_EQ(Stream[0], 0xAB);
        Stream.erase(Stream.begin());
        bool Ended = false, Refused = false;
        EXPECT_EQ(Inflate(Stream, Ended, Refused), Data);
        EXPECT_FALSE(Refused);
        EXPECT_EQ(Ended, Last);
        if (!Last) {
          ASSERT_GE(Stream.size(), 4u);
          EXPECT_EQ(TBytes(Stream.end() - 4, Stream.end()), (TBytes{0x00, 0x00, 0xFF, 0xFF}));
        }
      }
}

TEST(DeflateLiterals, CodeLengthsAreCompleteAndWithinTheirBound) {
  // Frequencies doubling from symbol to symbol give Huffman's code its longest lengths.
  std::vector<std::uint64_t> Doubling;
  for (int I = 0; I < 40; ++I)
    Doubling.push_back(std::uint64_t{1} << I);
  std::vector<std::uint64_t> Sparse(19, 0);
  Sparse[3] = 5;
  Sparse[16] = 1;
  const struct {
    std::vector<std::uint64_t> Frequencies;
    int Most;
  } Cases[] = {{Doubling, 15},
               {Doubling, 7},
               {Sparse, 7},
               {std::vector<std::uint64_t>(257, 1), 9},
               {std::vector<std::uint64_t>(257, 1), 14}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Frequencies.size()) + " symbols, at most " +
                 std::to_string(C.Most) + " bits");
    const std::vector<std::uint8_t> L = deflate_literals::CodeLengths(C.Frequencies, C.Most);
    ASSERT_EQ(L.size(), C.Frequencies.size());
    // Kraft's sum, in units of 2^-Most: exactly one for a complete code.
    std::uint64_t Sum = 0;
    for (std::size_t S = 0; S < L.size(); ++S) {
      EXPECT_EQ(L[S] == 0, C.Frequencies[S] == 0) << "symbol " << S;
      EXPECT_LE(L[S], C.Most) << "symbol " << S;
      if (L[S] > 0 && L[S] <= C.Most) Sum += std::uint64_t{1} << (C.Most - L[S]);
    }
    EXPECT_EQ(Sum, std::uint64_t{1} << C.Most);
  }
}

}  // namespace
}  // namespace platform
