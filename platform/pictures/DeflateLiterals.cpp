#include "platform/pictures/DeflateLiterals.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::deflate_literals {

namespace {

constexpr std::size_t Literals = 256, EndOfBlock = 256, LengthSymbols = 257;

// Bits into bytes, the first bit the lowest, as deflate orders them.
class TBits {
 public:
  explicit TBits(std::vector<std::uint8_t>& Out) : FOut(Out) {}

  void Put(std::uint64_t Value, int Count) {
    FBits |= Value << FCount;
    FCount += Count;
    while (FCount >= 8) {
      FOut.push_back(static_cast<std::uint8_t>(FBits));
      FBits >>= 8;
      FCount -= 8;
    }
  }
  void ToByte() {
    if (FCount > 0) Put(0, 8 - FCount);
  }
  std::uint64_t& Bits() { return FBits; }
  int& Count() { return FCount; }

 private:
  std::vector<std::uint8_t>& FOut;
  std::uint64_t FBits = 0;
  int FCount = 0;
};

// The canonical codes of Lengths, their bits reversed for deflate's order.
std::vector<std::uint32_t> Codes(const std::vector<std::uint8_t>& Lengths) {
  std::array<std::uint32_t, 16> Count{}, Next{};
  for (const std::uint8_t L : Lengths)
    ++Count[L];
  Count[0] = 0;
  for (std::size_t L = 1, Code = 0; L < 16; ++L) {
    Code = (Code + Count[L - 1]) << 1;
    Next[L] = static_cast<std::uint32_t>(Code);
  }
  std::vector<std::uint32_t> Result(Lengths.size(), 0);
  for (std::size_t S = 0; S < Lengths.size(); ++S) {
    const int L = Lengths[S];
    if (L == 0) continue;
    const std::uint32_t Code = Next[static_cast<std::size_t>(L)]++;
    std::uint32_t Reversed = 0;
    for (int B = 0; B < L; ++B)
      Reversed |= ((Code >> B) & 1u) << (L - 1 - B);
    Result[S] = Reversed;
  }
  return Result;
}

}  // namespace

std::vector<std::uint8_t> CodeLengths(const std::vector<std::uint64_t>& Frequencies, int Most) {
  const std::size_t N = Frequencies.size();
  std::vector<std::uint64_t> F = Frequencies;
  std::vector<std::uint8_t> Lengths(N, 0);
  for (;;) {
    // Huffman's construction by two queues over the symbols sorted by frequency: the leaves,
    // and the inner nodes as they are made, which come out in order of weight.
    std::vector<std::size_t> Order;
    for (std::size_t S = 0; S < N; ++S)
      if (F[S] > 0) Order.push_back(S);
    std::stable_sort(Order.begin(), Order.end(),
                     [&](std::size_t X, std::size_t Y) { return F[X] < F[Y]; });
    const std::size_t Leaves = Order.size();
    if (Leaves < 2) {
      for (const std::size_t S : Order)
        Lengths[S] = 1;
      return Lengths;
    }
    // Nodes: leaves 0..Leaves-1 in order, then inner nodes; each node's parent.
    std::vector<std::uint64_t> Weight(2 * Leaves, 0);
    std::vector<std::size_t> Parent(2 * Leaves, 0);
    for (std::size_t I = 0; I < Leaves; ++I)
      Weight[I] = F[Order[I]];
    std::size_t NextLeaf = 0, NextInner = Leaves, Made = Leaves;
    const auto Take = [&]() {
      if (NextLeaf < Leaves && (NextInner == Made || Weight[NextLeaf] <= Weight[NextInner]))
        return NextLeaf++;
      return NextInner++;
    };
    while (Made < 2 * Leaves - 1) {
      const std::size_t A = Take(), B = Take();
      Weight[Made] = Weight[A] + Weight[B];
      Parent[A] = Parent[B] = Made;
      ++Made;
    }
    // Depths from the root down: a parent comes after its children.
    std::vector<int> Depth(2 * Leaves, 0);
    int Deepest = 0;
    for (std::size_t I = 2 * Leaves - 2; I-- > 0;)
      Depth[I] = Depth[Parent[I]] + 1;
    for (std::size_t I = 0; I < Leaves; ++I)
      Deepest = std::max(Deepest, Depth[I]);
    if (Deepest <= Most) {
      for (std::size_t I = 0; I < Leaves; ++I)
        Lengths[Order[I]] = static_cast<std::uint8_t>(std::max(Depth[I], 1));
      return Lengths;
    }
    for (std::uint64_t& V : F)
      if (V > 0) V = (V + 1) / 2;
  }
}

bool Suits(const std::uint8_t* Data, std::size_t Count) {
  std::size_t Zero = 0, Words = Count / 8;
  for (std::size_t I = 0; I < Words; ++I) {
    std::uint64_t W;
    std::memcpy(&W, Data + 8 * I, 8);
    Zero += W == 0;
  }
  // Photographs' bands have a few hundredths of such words, drawings' half or more.
  return Zero * 4 < Words;
}

TCode MakeCode(const std::uint8_t* Data, std::size_t Count) {
  // The code is made from an eighth of the bytes (the first 32 of every 256), which tell
  // nearly as well as all of them at an eighth of the counting, in eight tables: a photograph's
  // bytes are mostly the same few, whose counts would otherwise wait on one another. Every byte
  // value is counted once more, so that each has a code.
  std::array<std::array<std::uint32_t, Literals>, 8> Parts{};
  std::size_t I = 0;
  for (; I + 256 <= Count; I += 256)
    for (std::size_t J = 0; J < 32; J += 8)
      for (std::size_t K = 0; K < 8; ++K)
        ++Parts[K][Data[I + J + K]];
  for (; I < Count; ++I)
    ++Parts[0][Data[I]];
  std::vector<std::uint64_t> Frequencies(LengthSymbols, 1);
  for (std::size_t V = 0; V < Literals; ++V)
    for (const auto& P : Parts)
      Frequencies[V] += P[V];
  TCode C;
  C.Lengths = CodeLengths(Frequencies, MostBits);
  C.Codes = Codes(C.Lengths);
  return C;
}

std::uint64_t Bits(const TCode& Code, const std::uint8_t* Data, std::size_t Count) {
  std::uint64_t Sum = 0;
  for (std::size_t I = 0; I < Count; ++I)
    Sum += Code.Lengths[Data[I]];
  return Sum;
}

void Write(const TCode& C, const std::uint8_t* Data, std::size_t Count, bool Last,
           std::vector<std::uint8_t>& Out) {
  const std::vector<std::uint8_t>& Lengths = C.Lengths;
  const std::vector<std::uint32_t>& Code = C.Codes;
  std::size_t I = 0;

  // The code lengths of the literals and lengths, then the one distance code's (a lone code of
  // one bit, which no symbol uses), in runs: 16 repeats the length before 3 to 6 times; 17
  // and 18 give 3 to 10 and 11 to 138 zeros (none here: every symbol has a code).
  std::vector<std::uint8_t> Sequence(Lengths.begin(), Lengths.end());
  Sequence.push_back(1);
  struct TRun {
    std::uint8_t Symbol, Extra, ExtraBits;
  };
  std::vector<TRun> Runs;
  for (std::size_t At = 0; At < Sequence.size();) {
    const std::uint8_t L = Sequence[At];
    std::size_t Same = 1;
    while (At + Same < Sequence.size() && Sequence[At + Same] == L)
      ++Same;
    At += Same;
    Runs.push_back({L, 0, 0});
    for (--Same; Same >= 3;) {
      const std::size_t Take = std::min<std::size_t>(Same, 6);
      Runs.push_back({16, static_cast<std::uint8_t>(Take - 3), 2});
      Same -= Take;
    }
    for (; Same > 0; --Same)
      Runs.push_back({L, 0, 0});
  }
  std::vector<std::uint64_t> RunFrequencies(19, 0);
  for (const TRun& R : Runs)
    ++RunFrequencies[R.Symbol];
  // zlib wants a complete code of code lengths: two symbols at least.
  if (std::count_if(RunFrequencies.begin(), RunFrequencies.end(),
                    [](std::uint64_t V) { return V > 0; }) < 2)
    ++RunFrequencies[RunFrequencies[0] > 0 ? 1 : 0];
  const std::vector<std::uint8_t> RunLengths = CodeLengths(RunFrequencies, 7);
  const std::vector<std::uint32_t> RunCode = Codes(RunLengths);
  static constexpr std::uint8_t Order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::size_t Told = 19;
  while (Told > 4 && RunLengths[Order[Told - 1]] == 0)
    --Told;

  TBits Bits(Out);
  Bits.Put(Last ? 1 : 0, 1);
  Bits.Put(2, 2);                    // dynamic Huffman codes
  Bits.Put(LengthSymbols - 257, 5);  // HLIT
  Bits.Put(0, 5);                    // HDIST: one distance code
  Bits.Put(Told - 4, 4);             // HCLEN
  for (std::size_t K = 0; K < Told; ++K)
    Bits.Put(RunLengths[Order[K]], 3);
  for (const TRun& R : Runs) {
    Bits.Put(RunCode[R.Symbol], RunLengths[R.Symbol]);
    if (R.ExtraBits > 0) Bits.Put(R.Extra, R.ExtraBits);
  }

  // The literals four at a time: four codes of at most 14 bits fit above the seven bits left
  // over in the 64, and the whole bytes go out in one store.
  std::array<std::uint32_t, Literals> Entry;
  for (std::size_t V = 0; V < Literals; ++V)
    Entry[V] = Code[V] | std::uint32_t{Lengths[V]} << 16;
  static_assert(4 * MostBits + 7 <= 64);
  // Into memory this thread keeps, set aside once: making room in Out would clear it first.
  thread_local std::vector<std::uint8_t> Scratch;
  if (const std::size_t Need = Count * MostBits / 8 + 16; Scratch.size() < Need)
    Scratch.resize(Need);
  std::uint8_t* P = Scratch.data();
  std::uint64_t Acc = Bits.Bits();
  int Have = Bits.Count();
  I = 0;
  for (; I + 4 <= Count; I += 4) {
    // The four codes joined first, apart from the buffer: only the join's one shift and add
    // wait for the four bytes before.
    const std::uint32_t E0 = Entry[Data[I]], E1 = Entry[Data[I + 1]], E2 = Entry[Data[I + 2]],
                        E3 = Entry[Data[I + 3]];
    const std::uint64_t Low = (E0 & 0xFFFFu) | std::uint64_t{E1 & 0xFFFFu} << (E0 >> 16);
    const std::uint64_t High = (E2 & 0xFFFFu) | std::uint64_t{E3 & 0xFFFFu} << (E2 >> 16);
    const std::uint32_t LowBits = (E0 >> 16) + (E1 >> 16);
    Acc |= (Low | High << LowBits) << Have;
    Have += static_cast<int>(LowBits + (E2 >> 16) + (E3 >> 16));
    std::memcpy(P, &Acc, 8);
    P += Have >> 3;
    Acc >>= Have & ~7;
    Have &= 7;
  }
  Out.insert(Out.end(), Scratch.data(), P);
  Bits.Bits() = Acc;
  Bits.Count() = Have;
  for (; I < Count; ++I)
    Bits.Put(Code[Data[I]], Lengths[Data[I]]);
  Bits.Put(Code[EndOfBlock], Lengths[EndOfBlock]);
  if (!Last) {
    // An empty stored block after the byte boundary's padding: a sync flush's end.
    Bits.Put(0, 3);
    Bits.ToByte();
    Out.insert(Out.end(), {0x00, 0x00, 0xFF, 0xFF});
  } else {
    Bits.ToByte();
  }
}

}  // namespace platform::deflate_literals
