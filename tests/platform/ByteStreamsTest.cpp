#include "platform/pictures/ByteStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/Classes.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t Count, std::uint32_t Seed) {
  std::mt19937 Random(Seed);
  Bytes B(Count);
  for (auto& V : B)
    V = static_cast<std::uint8_t>(Random());
  return B;
}

// A source that hands out at most a few bytes a call, as a pipe may.
class TTrickle final : public TByteSource {
 public:
  TTrickle(const Bytes& Data, std::size_t Most) : FData(Data), FMost(Most) {}

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override {
    const std::size_t Part = std::min({Count, FMost, FData.size() - FAt});
    std::memcpy(To, FData.data() + FAt, Part);
    FAt += Part;
    return Part;
  }

 private:
  const Bytes& FData;
  std::size_t FMost, FAt = 0;
};

// Reads, skips, peeks and reads ahead of every size, across the buffer's edges, give the
// bytes in order, whatever the underlying source hands out a call.
TEST(ByteSource, SizedReadsSkipsAndPeeksGiveTheBytesInOrder) {
  const Bytes Data = RandomBytes(3 * TByteSource::BufferSize + 777, 1);
  for (const std::size_t Most : {std::size_t{1}, std::size_t{7}, Data.size()})
    for (const bool FromMemory : {false, true}) {
      SCOPED_TRACE(std::to_string(Most) + (FromMemory ? ", memory" : ", trickle"));
      TTrickle Trickle(Data, Most);
      TMemorySource Memory(Data);
      TByteSource& S = FromMemory ? static_cast<TByteSource&>(Memory) : Trickle;
      std::mt19937 Random(static_cast<std::uint32_t>(Most));
      std::size_t At = 0;
      while (At < Data.size()) {
        const std::size_t Kind = Random() % 4;
        // Sizes from a byte to more than the buffer, most of them small.
        const std::size_t Size =
            Random() % 4 == 0 ? Random() % (2 * TByteSource::BufferSize) : Random() % 300 + 1;
        const std::size_t Expect = std::min(Size, Data.size() - At);
        if (Kind == 0) {
          Bytes Got(Size);
          ASSERT_EQ(S.Read(Got.data(), Size), Expect);
          ASSERT_TRUE(std::equal(Got.begin(), Got.begin() + static_cast<std::ptrdiff_t>(Expect),
                                 Data.begin() + static_cast<std::ptrdiff_t>(At)));
          At += Expect;
        } else if (Kind == 1) {
          ASSERT_EQ(S.Skip(Size), Expect);
          At += Expect;
        } else if (Kind == 2) {
          // Past the buffer's size too: a source of unknown length holds all it read ahead,
          // and any source holds what it is asked to.
          const std::size_t Ahead = 3 * Size / 2;
          if (Random() % 2 == 0) {
            ASSERT_EQ(S.Ahead(Ahead), std::min(Ahead, Data.size() - At));
          } else {
            const auto Held = S.Hold(Ahead);
            ASSERT_EQ(Held.size(), std::min(Ahead, Data.size() - At));
            ASSERT_TRUE(std::equal(Held.begin(), Held.end(),
                                   Data.begin() + static_cast<std::ptrdiff_t>(At)));
          }
        } else {
          const std::size_t Want = std::min(Size, TByteSource::BufferSize);
          const auto Seen = S.Peek(Want);
          ASSERT_EQ(Seen.size(), std::min(Want, Data.size() - At));
          ASSERT_TRUE(
              std::equal(Seen.begin(), Seen.end(), Data.begin() + static_cast<std::ptrdiff_t>(At)));
        }
        if (FromMemory) {
          ASSERT_EQ(S.Remaining(), Data.size() - At);
        }
      }
      std::uint8_t Byte;
      EXPECT_EQ(S.Read(&Byte, 1), 0u);
      EXPECT_EQ(S.Skip(5), 0u);
      EXPECT_TRUE(S.Peek(4).empty());
    }
}

// A stream buffer over a string that cannot seek, as a pipe's cannot.
class TNoSeek final : public std::streambuf {
 public:
  explicit TNoSeek(std::string Text) : FText(std::move(Text)) {
    setg(FText.data(), FText.data(), FText.data() + FText.size());
  }

 private:
  std::string FText;
};

TEST(ByteSource, AStreamKnowsWhatIsLeftWhereItCanSeek) {
  std::istringstream In(std::string(100, 'x'));
  In.seekg(30);
  TStreamSource S(In);
  EXPECT_EQ(S.Remaining(), 70u);
  std::uint8_t Buffer[10];
  EXPECT_EQ(S.Read(Buffer, 10), 10u);
  EXPECT_EQ(S.Remaining(), 60u);
  EXPECT_EQ(S.Skip(100), 60u);
  EXPECT_EQ(S.Remaining(), 0u);

  TNoSeek Pipe(std::string(20, 'y'));
  std::istream Piped(&Pipe);
  TStreamSource P(Piped);
  EXPECT_FALSE(P.Remaining().has_value());
  EXPECT_EQ(P.Skip(100), 20u);
}

// Writes of every size, around the buffer's size, reach the stream whole and in order; a
// failing stream raises EWriteError.
TEST(ByteSink, WritesOfEverySizeReachTheStreamInOrder) {
  const Bytes Data = RandomBytes(4 * TByteSink::BufferSize, 2);
  std::ostringstream Out;
  {
    TStreamSink Sink(Out);
    std::mt19937 Random(3);
    std::size_t At = 0;
    const std::size_t Sizes[] = {0,
                                 1,
                                 TByteSink::BufferSize / 2 - 1,
                                 TByteSink::BufferSize / 2,
                                 TByteSink::BufferSize - 1,
                                 TByteSink::BufferSize,
                                 TByteSink::BufferSize + 1};
    while (At < Data.size()) {
      const std::size_t Size = std::min(
          Random() % 2 ? Sizes[Random() % std::size(Sizes)] : Random() % 100, Data.size() - At);
      Sink.Write(Data.data() + At, Size);
      At += Size;
    }
    Sink.Flush();
  }
  const std::string S = Out.str();
  EXPECT_EQ(Bytes(S.begin(), S.end()), Data);

  std::ostringstream Broken;
  Broken.setstate(std::ios::badbit);
  TStreamSink Sink(Broken);
  Sink.Write(Data.data(), 10);  // held in the buffer
  EXPECT_THROW(Sink.Flush(), EWriteError);
}

}  // namespace
}  // namespace platform
