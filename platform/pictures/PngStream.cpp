// Deflate and inflate come from ISA-L, several times zlib's speed at a size within a few per
// cent of zlib's fast levels; the checksums too (CRC-32 of the chunks, Adler-32 of the rows),
// with zlib's rule for joining the Adler-32 of two bands. A band that repeats little (a
// photograph's) is written as literals under a code of its own instead (DeflateLiterals.h):
// smaller than ISA-L's search makes it, in a fraction of the time.
#include "platform/pictures/PngStream.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "platform/Threads.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/DeflateLiterals.h"
#include "platform/pictures/PngCodec.h"
#include "platform/pictures/PngFilters.h"

namespace platform {

namespace {

constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// ISA-L's level 1: level 2 gains a few bytes in a thousand at the same speed, level 3
// loses on photographs.
constexpr int DeflateLevel = 1;
constexpr std::size_t BandBytes = std::size_t{1} << 18;
constexpr std::size_t Window = 32768;
// The largest chunk written; the format allows 2^31 - 1 bytes.
constexpr std::size_t MostChunk = std::size_t{1} << 30;

void Put32(std::uint8_t* P, std::uint32_t V) {
  P[0] = static_cast<std::uint8_t>(V >> 24);
  P[1] = static_cast<std::uint8_t>(V >> 16);
  P[2] = static_cast<std::uint8_t>(V >> 8);
  P[3] = static_cast<std::uint8_t>(V);
}

std::uint32_t Get32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}

std::uint32_t Crc(std::uint32_t Running, const std::uint8_t* P, std::size_t Count) {
  return crc32_gzip_refl(Running, P, Count);
}

void PutChunk(TByteSink& Out, const char* Type, const std::uint8_t* Data, std::size_t Count) {
  do {
    const std::size_t Part = std::min(Count, MostChunk);
    std::uint8_t Head[8];
    Put32(Head, static_cast<std::uint32_t>(Part));
    std::memcpy(Head + 4, Type, 4);
    std::uint8_t Tail[4];
    Put32(Tail, Crc(Crc(0, Head + 4, 4), Data, Part));
    Out.Write(Head, sizeof Head);
    if (Part > 0) Out.Write(Data, Part);
    Out.Write(Tail, sizeof Tail);
    Data += Part;
    Count -= Part;
  } while (Count > 0);
}

std::int32_t CheckedSize(std::int32_t Width, std::int32_t Height) {
  if (Width == 0 || Height == 0) throw EInvalidGraphic("Cannot save an empty bitmap");
  if (Width < 0 || Height < 0 || std::int64_t{Width} * Height > TBitmap::MaxPixels)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " +
                          std::to_string(Height));
  return Width;
}

// ISA-L's compressor state and level buffer, large enough to be kept for the next band a
// thread compresses.
struct TDeflater {
  isal_zstream Stream;
  std::vector<std::uint8_t> LevelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

TDeflater& ThreadDeflater() {
  thread_local std::unique_ptr<TDeflater> D;
  if (!D) D = std::make_unique<TDeflater>();
  return *D;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Writing

namespace {

// A row's filter type byte and its filtered bytes, in the file's channel order, to Out; Up is
// the row above (nullptr for the first row). The choice depends on these two rows alone, so
// that a band can be filtered on any thread and the rows come out as one thread filters them.
void FilterRow(const std::uint8_t* Rgb, const std::uint8_t* Up, std::size_t N, std::size_t Bpp,
               std::uint8_t* Out) {
  Out[0] = png_filters::FilterBest(Rgb, Up, N, Bpp, Out + 1);
}

}  // namespace

struct TPngRowWriter::TImpl {
  // One band: its filtered rows, the end of the band before (the dictionary), the deflated
  // bytes and the Adler-32 of the rows. A band for the workers comes as its pixels instead
  // (in TBitmap's order, a row at Pixels and each next PixelStep on: in Raw, or where the
  // caller holds them), after the rows before it that its first row and its dictionary are
  // filtered from (Context of them; FromTop where they begin at the picture's first row): the
  // worker filters both, so that the filtering runs on every thread.
  struct TBand {
    std::vector<std::uint8_t> Rows, Dictionary, Deflated, Raw;
    const std::uint8_t* Pixels = nullptr;
    std::ptrdiff_t PixelStep = 0;
    // The alpha plane's rows beside the caller's colour rows, where it holds them apart.
    const std::uint8_t* Alpha = nullptr;
    std::ptrdiff_t AlphaStep = 0;
    std::size_t Length = 0;
    std::int32_t Start = 0, Count = 0, Context = 0;
    std::uint32_t Adler = 1;
    // The CRC of the chunk the deflated bytes go out in, its type included, where they fit in
    // one chunk with the checksum after them.
    std::optional<std::uint32_t> ChunkCrc;
    bool First = false, Last = false, FromTop = false;
    bool Done = false;  // deflated, under Lock
    std::exception_ptr Failure;
  };

  TByteSink& Out;
  std::int32_t Width, Height;
  std::size_t Bpp;  // 3, or 4 with alpha
  std::size_t RowBytes;
  std::int32_t BandRows;
  int Threads;
  std::int32_t RowsIn = 0;
  bool Finished = false;
  // The row before, in the file's channel order, and the row being filtered.
  std::vector<std::uint8_t> Up, Row;
  std::unique_ptr<TBand> Filling;
  std::vector<std::uint8_t> Tail;  // the last Window bytes of the band filtered before
  // With workers: the pixels of the last rows given, the next band's context; none where the
  // caller holds every row until the end (Held, rows Step apart).
  std::vector<std::uint8_t> Carry;
  bool Held = false;
  std::ptrdiff_t Step = 0;
  // Held with the alpha plane apart: its row for the first colour row given, the next
  // AlphaStep on.
  const std::uint8_t* HeldAlpha = nullptr;
  std::ptrdiff_t AlphaStep = 0;
  std::uint32_t Adler = 1;
  // With more than one thread: the bands handed out, in order, those not yet taken by a
  // worker, and the workers, which meet this thread under Lock alone.
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::unique_ptr<TBand>> Pending;
  std::deque<TBand*> Queue;
  bool Stop = false;
  std::vector<std::thread> Workers;

  TImpl(std::int32_t W, std::int32_t H, TByteSink& Sink, int T, bool WithAlpha)
      : Out(Sink),
        Width(W),
        Height(H),
        Bpp(WithAlpha ? 4 : 3),
        RowBytes(1 + Bpp * std::size_t(W)),
        Threads(T) {
    BandRows = static_cast<std::int32_t>(std::max<std::size_t>(1, BandBytes / RowBytes));
    Up.resize(RowBytes - 1);
    Row.resize(RowBytes - 1);
    if (Threads > 1) {
      try {
        Workers.reserve(static_cast<std::size_t>(Threads));
        for (int I = 0; I < Threads; ++I)
          Workers.push_back(StartThread([this] { Work(); }));
      } catch (...) {
        // The threads that did start would end the program as the vector goes.
        StopWorkers();
        throw;
      }
    }
  }

  ~TImpl() { StopWorkers(); }

  void StopWorkers() noexcept {
    // A writer given up half way (an exception) drops the bands not begun and waits for the
    // others.
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Stop = true;
      Queue.clear();
    }
    Changed.notify_all();
    for (std::thread& T : Workers)
      T.join();
  }

  void Work() {
    for (;;) {
      TBand* B = nullptr;
      {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Stop || !Queue.empty(); });
        if (Queue.empty()) return;
        B = Queue.front();
        Queue.pop_front();
      }
      FilterBand(*B);
      Deflate(*B);
      {
        std::lock_guard<std::mutex> Guard(Lock);
        B->Done = true;
      }
      Changed.notify_all();
    }
  }

  // The rows before a band that its dictionary is filtered from: those its last Window bytes
  // lie in, and one above them for the first of them.
  std::int32_t ContextRows() const {
    const std::size_t Rows = (Window + RowBytes - 1) / RowBytes + 1;
    return static_cast<std::int32_t>(std::min<std::size_t>(Rows, std::size_t(RowsIn)));
  }

  // A row of the caller's pixels (and its alpha, where held apart) in the file's order.
  void ToFile(const std::uint8_t* Pixels, const std::uint8_t* Alpha, std::uint8_t* To) const {
    if (Bpp == 3)
      png_filters::SwapRedBlue(Pixels, static_cast<std::size_t>(Width), To);
    else
      png_filters::BgraToRgba(Pixels, Alpha, static_cast<std::size_t>(Width), To);
  }

  // Filters a worker's band from its pixels: first the rows of the context (the end of the
  // band before, which that band's worker filters the same way) for the dictionary, then the
  // band's own.
  void FilterBand(TBand& B) const {
    if (B.Pixels == nullptr || B.Failure) return;
    try {
      const std::size_t N = RowBytes - 1;
      std::vector<std::uint8_t> Rgb(N), Above(N);
      const auto Context = static_cast<std::size_t>(B.Context);
      const std::size_t Total = Context + static_cast<std::size_t>(B.Count);
      std::vector<std::uint8_t> Before;
      B.Rows.resize(RowBytes * static_cast<std::size_t>(B.Count));
      for (std::size_t I = 0; I < Total; ++I) {
        const auto At = static_cast<std::ptrdiff_t>(I);
        ToFile(B.Pixels + At * B.PixelStep,
               B.Alpha != nullptr ? B.Alpha + At * B.AlphaStep : nullptr, Rgb.data());
        const std::uint8_t* Over = I > 0 ? Above.data() : nullptr;
        if (I >= Context) {
          FilterRow(Rgb.data(), Over, N, Bpp, B.Rows.data() + (I - Context) * RowBytes);
        } else if (I > 0 || B.FromTop) {
          // A row of the band before, filtered again for the dictionary; the first row of a
          // context that does not begin at the top is only the row above the next.
          Before.resize(Before.size() + RowBytes);
          FilterRow(Rgb.data(), Over, N, Bpp, Before.data() + Before.size() - RowBytes);
        }
        Rgb.swap(Above);
      }
      const std::size_t Keep = std::min(Window, Before.size());
      B.Dictionary.assign(Before.end() - static_cast<std::ptrdiff_t>(Keep), Before.end());
      std::vector<std::uint8_t>().swap(B.Raw);
    } catch (...) {
      B.Failure = std::current_exception();
    }
  }

  static void Deflate(TBand& B) {
    if (B.Failure) return;
    try {
      std::optional<deflate_literals::TCode> Code;
      if (deflate_literals::Suits(B.Rows.data(), B.Rows.size())) {
        Code = deflate_literals::MakeCode(B.Rows.data(), B.Rows.size());
        if (!LiteralsPay(B, *Code)) Code.reset();
      }
      if (Code) {
        Lead(B);
        deflate_literals::Write(*Code, B.Rows.data(), B.Rows.size(), B.Last, B.Deflated);
      } else {
        DeflateMatches(B);
      }
      const std::size_t Used = B.Deflated.size();
      if (Used + 4 <= MostChunk)
        B.ChunkCrc =
            Crc(Crc(0, reinterpret_cast<const std::uint8_t*>("IDAT"), 4), B.Deflated.data(), Used);
      B.Length = B.Rows.size();
      B.Adler = isal_adler32(1, B.Rows.data(), B.Rows.size());
      std::vector<std::uint8_t>().swap(B.Rows);
    } catch (...) {
      B.Failure = std::current_exception();
    }
  }

  // The zlib header before the first band.
  static void Lead(TBand& B) {
    B.Deflated.clear();
    if (B.First) B.Deflated.insert(B.Deflated.end(), {0x78, 0x01});  // a window of 32 KB; fastest
  }

  // Whether a band that has few runs of zeros goes as literals under Code: a sample from its
  // middle, of a few kilobytes, is deflated by ISA-L as the band would be (but for the
  // dictionary) and weighed against the literals' bits for it.
  static bool LiteralsPay(const TBand& B, const deflate_literals::TCode& Code) {
    constexpr std::size_t Most = 4096;
    const std::size_t Sample = std::min(Most, B.Rows.size());
    const std::uint8_t* From = B.Rows.data() + (B.Rows.size() - Sample) / 2;
    TDeflater& D = Fresh(ThreadDeflater());
    isal_zstream& S = D.Stream;
    thread_local std::vector<std::uint8_t> Out;
    Out.resize(2 * Most + 1024);
    S.end_of_stream = 1;
    S.flush = NO_FLUSH;
    S.next_in = const_cast<std::uint8_t*>(From);
    S.avail_in = static_cast<std::uint32_t>(Sample);
    S.next_out = Out.data();
    S.avail_out = static_cast<std::uint32_t>(Out.size());
    if (isal_deflate_stateless(&S) != COMP_OK) return true;
    const std::uint64_t Matched = 8 * std::uint64_t{S.total_out};
    return deflate_literals::Bits(Code, From, Sample) <= Matched;
  }

  // The thread's compressor as it starts: nothing of the band this thread compressed before
  // may reach this one's choices, as the bytes must not depend on which thread compresses
  // which band.
  static TDeflater& Fresh(TDeflater& D) {
    isal_zstream& S = D.Stream;
    std::memset(&S, 0, sizeof S);
    std::fill(D.LevelBuffer.begin(), D.LevelBuffer.end(), std::uint8_t{0});
    isal_deflate_init(&S);
    S.level = DeflateLevel;
    S.level_buf = D.LevelBuffer.data();
    S.level_buf_size = static_cast<std::uint32_t>(D.LevelBuffer.size());
    S.gzip_flag = IGZIP_DEFLATE;
    return D;
  }

  // A band of ISA-L's search for matches, the end of the band before as its dictionary.
  static void DeflateMatches(TBand& B) {
    isal_zstream& S = Fresh(ThreadDeflater()).Stream;
    if (!B.Dictionary.empty() &&
        isal_deflate_set_dict(&S, B.Dictionary.data(),
                              static_cast<std::uint32_t>(B.Dictionary.size())) != COMP_OK)
      throw EInvalidGraphic("Cannot write PNG image: the compressor refused its dictionary");
    S.end_of_stream = B.Last ? 1 : 0;
    S.flush = B.Last ? NO_FLUSH : SYNC_FLUSH;
    S.next_in = B.Rows.data();
    S.avail_in = static_cast<std::uint32_t>(B.Rows.size());
    Lead(B);
    std::size_t Used = B.Deflated.size();
    B.Deflated.resize(Used + B.Rows.size() + B.Rows.size() / 8 + 1024);
    for (;;) {
      S.next_out = B.Deflated.data() + Used;
      S.avail_out = static_cast<std::uint32_t>(B.Deflated.size() - Used);
      if (isal_deflate(&S) != COMP_OK)
        throw EInvalidGraphic("Cannot write PNG image: the compressor failed");
      Used = B.Deflated.size() - S.avail_out;
      const bool Done =
          S.avail_in == 0 && S.avail_out > 0 && (!B.Last || S.internal_state.state == ZSTATE_END);
      if (Done) break;
      B.Deflated.resize(B.Deflated.size() * 2);
    }
    B.Deflated.resize(Used);
  }
  void Emit(TBand& B) {
    if (B.Failure) std::rethrow_exception(B.Failure);
    Adler =
        static_cast<std::uint32_t>(adler32_combine(Adler, B.Adler, static_cast<z_off_t>(B.Length)));
    std::uint8_t Check[4];
    Put32(Check, Adler);
    if (!B.ChunkCrc) {
      if (B.Last) {
        B.Deflated.resize(B.Deflated.size() + 4);
        std::memcpy(B.Deflated.data() + B.Deflated.size() - 4, Check, 4);
      }
      PutChunk(Out, "IDAT", B.Deflated.data(), B.Deflated.size());
      return;
    }
    // The worker took the chunk's CRC, which leaves this thread only the checksum's bytes.
    const std::size_t Extra = B.Last ? 4 : 0;
    std::uint8_t Head[8], Closing[4];
    Put32(Head, static_cast<std::uint32_t>(B.Deflated.size() + Extra));
    std::memcpy(Head + 4, "IDAT", 4);
    Put32(Closing, Extra > 0 ? Crc(*B.ChunkCrc, Check, Extra) : *B.ChunkCrc);
    Out.Write(Head, sizeof Head);
    if (!B.Deflated.empty()) Out.Write(B.Deflated.data(), B.Deflated.size());
    if (Extra > 0) Out.Write(Check, Extra);
    Out.Write(Closing, sizeof Closing);
  }

  void Hand(std::unique_ptr<TBand> B) {
    if (Workers.empty()) {
      // The dictionary of the next band is this one's end, as the rows were filtered.
      const std::size_t Keep = std::min(Window, B->Rows.size());
      if (!B->Last) Tail.assign(B->Rows.end() - static_cast<std::ptrdiff_t>(Keep), B->Rows.end());
      Deflate(*B);
      Emit(*B);
      return;
    }
    if (!Held) {
      // The next band's context: the last rows of this one's pixels.
      const std::size_t N = RowBytes - 1;
      const auto Context = static_cast<std::size_t>(ContextRows());
      Carry.assign(B->Raw.end() - static_cast<std::ptrdiff_t>(Context * N), B->Raw.end());
      B->Pixels = B->Raw.data();
      B->PixelStep = static_cast<std::ptrdiff_t>(N);
    }
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Queue.push_back(B.get());
      Pending.push_back(std::move(B));
    }
    Changed.notify_all();
    // The bands go out in order as they are done; with too many under way, this thread
    // waits for the first.
    EmitDone(2 * static_cast<std::size_t>(Threads));
  }

  // Writes the bands done at the head of the line, waiting until no more than Keep are left.
  void EmitDone(std::size_t Keep) {
    for (;;) {
      std::unique_ptr<TBand> B;
      {
        std::unique_lock<std::mutex> Guard(Lock);
        if (Pending.empty()) return;
        if (Pending.size() > Keep)
          Changed.wait(Guard, [&] { return Pending.front()->Done; });
        else if (!Pending.front()->Done)
          return;
        B = std::move(Pending.front());
        Pending.pop_front();
      }
      Emit(*B);
    }
  }

  void Add(const std::uint8_t* Bgr, const std::uint8_t* Alpha) {
    const std::size_t N = RowBytes - 1;
    if (!Filling) {
      Filling = std::make_unique<TBand>();
      const std::int32_t Rows = std::min(BandRows, Height - RowsIn);
      Filling->First = RowsIn == 0;
      Filling->Last = RowsIn + Rows == Height;
      Filling->Start = RowsIn;
      Filling->Count = Rows;
      if (Workers.empty()) {
        Filling->Rows.reserve(RowBytes * static_cast<std::size_t>(Rows));
        Filling->Dictionary = Tail;
      } else {
        // Carry, or the caller's rows, hold the rows before as far back as ContextRows
        // reaches.
        Filling->Context = ContextRows();
        Filling->FromTop = Filling->Context == RowsIn;
        if (Held) {
          Filling->Pixels = Bgr - Filling->Context * Step;
          Filling->PixelStep = Step;
          if (Alpha != nullptr) {
            Filling->Alpha = Alpha - Filling->Context * AlphaStep;
            Filling->AlphaStep = AlphaStep;
          }
        } else {
          Filling->Raw.reserve(N * static_cast<std::size_t>(Filling->Context + Rows));
          Filling->Raw.assign(Carry.end() - static_cast<std::ptrdiff_t>(N) * Filling->Context,
                              Carry.end());
        }
      }
    }
    if (Workers.empty()) {
      ToFile(Bgr, Alpha, Row.data());
      std::vector<std::uint8_t>& R = Filling->Rows;
      const std::size_t At = R.size();
      R.resize(At + RowBytes);
      FilterRow(Row.data(), RowsIn == 0 ? nullptr : Up.data(), N, Bpp, R.data() + At);
      Up.swap(Row);
    } else if (!Held) {
      Filling->Raw.insert(Filling->Raw.end(), Bgr, Bgr + N);
    }
    ++RowsIn;
    if (RowsIn == Filling->Start + Filling->Count) Hand(std::move(Filling));
  }
};

TPngRowWriter::TPngRowWriter(std::int32_t Width, std::int32_t Height, TByteSink& Out, int Threads,
                             bool Alpha)
    : F(std::make_unique<TImpl>(CheckedSize(Width, Height), Height, Out, Threads, Alpha)) {
  Out.Write(Signature, sizeof Signature);
  std::uint8_t Header[13];
  Put32(Header, static_cast<std::uint32_t>(Width));
  Put32(Header + 4, static_cast<std::uint32_t>(Height));
  Header[8] = 8;                    // bits a sample
  Header[9] = F->Bpp == 4 ? 6 : 2;  // RGBA, RGB
  Header[10] = 0;                   // deflate
  Header[11] = 0;                   // the five filters
  Header[12] = 0;                   // not interlaced
  PutChunk(Out, "IHDR", Header, sizeof Header);
}

TPngRowWriter::~TPngRowWriter() = default;

int TPngRowWriter::Channels() const {
  return static_cast<int>(F->Bpp);
}

void TPngRowWriter::Write(const std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) {
  if (Count < 0 || Count > F->Height - F->RowsIn)
    throw EInvalidGraphic("Cannot write PNG image: more rows than its height of " +
                          std::to_string(F->Height));
  for (std::int32_t I = 0; I < Count; ++I)
    F->Add(Top + I * Step,
           F->HeldAlpha != nullptr ? F->HeldAlpha + std::ptrdiff_t{I} * F->AlphaStep : nullptr);
}

void TPngRowWriter::WriteWhole(const std::uint8_t* Top, std::ptrdiff_t Step,
                               const std::uint8_t* Alpha, std::ptrdiff_t AlphaStep) {
  if (F->RowsIn != 0)
    throw EInvalidGraphic("Cannot write PNG image: rows were given before the whole picture");
  if (Alpha != nullptr && F->Bpp != 4)
    throw EInvalidGraphic("Cannot write PNG image: alpha given to a writer of RGB rows");
  F->Held = true;
  F->Step = Step;
  F->HeldAlpha = Alpha;
  F->AlphaStep = AlphaStep;
  Write(Top, Step, F->Height);
}

void TPngRowWriter::Finish() {
  if (F->Finished) return;
  if (F->RowsIn != F->Height)
    throw EInvalidGraphic("Cannot write PNG image: " + std::to_string(F->RowsIn) + " of its " +
                          std::to_string(F->Height) + " rows were given");
  F->EmitDone(0);
  PutChunk(F->Out, "IEND", nullptr, 0);
  F->Finished = true;
}

}  // namespace platform

// ---------------------------------------------------------------------------------------
// Reading

namespace platform {

namespace {

[[noreturn]] void Invalid(const std::string& Fault) {
  throw EInvalidGraphic("PNG image is not valid: " + Fault);
}

[[noreturn]] void Truncated() {
  throw EInvalidGraphic("PNG image is truncated");
}

bool IsCritical(const std::uint8_t* Type) {
  return (Type[0] & 0x20) == 0;
}

bool Is(const std::uint8_t* Type, const char* Name) {
  return std::memcmp(Type, Name, 4) == 0;
}

// No deflate stream expands more than this: a match of 258 bytes takes a bit at the least.
constexpr std::uint64_t MostInflation = 1032;
constexpr std::uint64_t LibraryMargin = std::uint64_t{32} << 20;
// The longest chunk other than image data that DecodePng lets libpng read.
constexpr std::uint32_t MostChunkRead = std::uint32_t{16} << 20;
// The file's bytes are kept while they are no more than this, for libpng's second reading.
constexpr std::size_t MostKept = std::size_t{16} << 20;

// The bytes kept, then the rest of the source.
class TReplaySource final : public TByteSource {
 public:
  TReplaySource(std::span<const std::uint8_t> Kept, TByteSource& Rest) : FKept(Kept), FRest(Rest) {}

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override {
    if (FAt < FKept.size()) {
      const std::size_t Part = std::min(Count, FKept.size() - FAt);
      std::memcpy(To, FKept.data() + FAt, Part);
      FAt += Part;
      return Part;
    }
    return FRest.Read(To, Count);
  }
  std::optional<std::uint64_t> Left() const override {
    const std::optional<std::uint64_t> Rest = FRest.Remaining();
    if (!Rest) return std::nullopt;
    return *Rest + (FKept.size() - FAt);
  }

 private:
  std::span<const std::uint8_t> FKept;
  TByteSource& FRest;
  std::size_t FAt = 0;
};

// zlib refuses a dynamic block whose code sets leave codes unused (but for a lone code of one
// bit among the literals and lengths or the distances), ISA-L's inflate takes it. Inflate is
// made to stop at the end of each block, by reading each as the stream's last, and the next
// header is checked here by zlib's rules before inflate reads it.
class THeaderCheck {
 public:
  // A dynamic header takes no more than 17 + 19 * 3 + 316 * 14 bits.
  static constexpr std::size_t MostHeader = 1024;

  // The header at bit At of Data[0, Count), bits past Count read as zeros (inflate finds such a
  // stream cut short): zlib's fault, or nullptr; Final is the header's first bit.
  const char* Check(const std::uint8_t* Data, std::size_t Count, std::size_t At, bool& Final) {
    D = Data;
    Limit = Count;
    BitAt = At;
    Final = Bits(1) != 0;
    if (Bits(2) != 2) return nullptr;
    const int NLen = 257 + static_cast<int>(Bits(5)), NDist = 1 + static_cast<int>(Bits(5));
    const int NCode = 4 + static_cast<int>(Bits(4));
    if (NLen > 286 || NDist > 30) return "IDAT: too many length or distance symbols";
    static constexpr std::uint8_t Order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::uint8_t Lengths[320] = {};
    for (int I = 0; I < NCode; ++I)
      Lengths[Order[I]] = static_cast<std::uint8_t>(Bits(3));
    TCode CodeCode;
    if (!Build(CodeCode, Lengths, 19, false)) return "IDAT: invalid code lengths set";
    // No code length code at all: both inflates refuse it, zlib further on.
    if (CodeCode.Longest == 0) return nullptr;
    std::fill(std::begin(Lengths), std::end(Lengths), std::uint8_t{0});
    for (int Have = 0; Have < NLen + NDist;) {
      int Length = 0;
      std::uint64_t V = 0;
      for (std::size_t B = 0, Bit = BitAt; B < 7; ++B, ++Bit)
        if (Bit / 8 < Limit) V |= std::uint64_t((unsigned{D[Bit / 8]} >> (Bit % 8)) & 1u) << B;
      const int Symbol = Decode(CodeCode, V, Length);
      BitAt += static_cast<std::size_t>(Length);
      int Value = 0, Copies = 1;
      if (Symbol < 16) {
        Value = Symbol;
      } else if (Symbol == 16) {
        if (Have == 0) return "IDAT: invalid bit length repeat";
        Value = Lengths[Have - 1];
        Copies = 3 + static_cast<int>(Bits(2));
      } else {
        Copies = Symbol == 17 ? 3 + static_cast<int>(Bits(3)) : 11 + static_cast<int>(Bits(7));
      }
      if (Have + Copies > NLen + NDist) return "IDAT: invalid bit length repeat";
      std::fill(Lengths + Have, Lengths + Have + Copies, static_cast<std::uint8_t>(Value));
      Have += Copies;
    }
    if (BitAt > 8 * Limit) return nullptr;
    if (Lengths[256] == 0) return "IDAT: invalid code -- missing end-of-block";
    if (!Build(CodeCode, Lengths, NLen, true)) return "IDAT: invalid literal/lengths set";
    if (!Build(CodeCode, Lengths + NLen, NDist, true)) return "IDAT: invalid distances set";
    return nullptr;
  }

 private:
  static constexpr int LookBits = 7;
  // A code: a table by the first LookBits bits (the code's length, its symbol).
  struct TCode {
    std::uint16_t Look[1 << LookBits];
    std::uint16_t Count[16];
    int Longest = 0;
  };

  const std::uint8_t* D = nullptr;
  std::size_t Limit = 0, BitAt = 0;

  std::uint32_t Bits(int N) {
    std::uint32_t V = 0;
    for (int I = 0; I < N; ++I, ++BitAt)
      if (BitAt / 8 < Limit) V |= ((unsigned{D[BitAt / 8]} >> (BitAt % 8)) & 1u) << I;
    return V;
  }

  // zlib's rules: no set over-subscribed, none incomplete but a single code of one bit where
  // LoneAllowed allows it; false where refused. The table is made for codes of up to LookBits
  // bits only, all the code length code has.
  static bool Build(TCode& C, const std::uint8_t* Lengths, int N, bool LoneAllowed) {
    std::fill(std::begin(C.Count), std::end(C.Count), std::uint16_t{0});
    for (int I = 0; I < N; ++I)
      ++C.Count[Lengths[I]];
    int Max = 15;
    while (Max > 0 && C.Count[Max] == 0)
      --Max;
    C.Longest = Max;
    int Left = 1;
    for (int L = 1; L <= 15; ++L) {
      Left = 2 * Left - C.Count[L];
      if (Left < 0) return false;
    }
    if (Max > 0 && Left > 0 && !(LoneAllowed && Max == 1)) return false;
    if (Max > LookBits) return true;
    // Entries: symbol << 4 | length; 0 where no code begins so.
    std::fill(std::begin(C.Look), std::end(C.Look), std::uint16_t{0});
    int Next[16] = {};
    for (int L = 1, Code = 0; L <= 15; ++L) {
      Code = (Code + C.Count[L - 1] * (L > 1)) << 1;
      Next[L] = Code;
    }
    for (int I = 0; I < N; ++I) {
      const int L = Lengths[I];
      if (L == 0) continue;
      const int Code = Next[L]++;
      int Reversed = 0;
      for (int B = 0; B < L; ++B)
        Reversed |= ((Code >> B) & 1) << (L - 1 - B);
      for (int Fill = Reversed; Fill < (1 << LookBits); Fill += 1 << L)
        C.Look[Fill] = static_cast<std::uint16_t>(I << 4 | L);
    }
    return true;
  }

  static int Decode(const TCode& C, std::uint64_t V, int& Length) {
    const std::uint16_t E = C.Look[V & ((1u << LookBits) - 1)];
    Length = E & 15;
    return E >> 4;
  }
};

}  // namespace

namespace {

// Whether the signature and IHDR (the first 33 bytes) have the form the reader takes.
bool TakenHeader(std::span<const std::uint8_t> Head) {
  if (Head.size() < 33 || std::memcmp(Head.data(), Signature, sizeof Signature) != 0) return false;
  const std::uint8_t* H = Head.data() + 8;
  return Get32(H) == 13 && Is(H + 4, "IHDR") && H[16] == 8 && (H[17] == 2 || H[17] == 6) &&
         H[18] == 0 && H[19] == 0 && H[20] == 0;
}

}  // namespace

bool TPngRowReader::Takes(std::span<const std::uint8_t> Head) {
  if (!TakenHeader(Head)) return false;
  const std::uint8_t* H = Head.data() + 8;
  // A stream that declares a window under 32 KB is held by libpng to that window as each
  // read of a row leaves it, which depends on how its reads fall, and inflate here knows no
  // window but 32 KB: such a file goes to libpng where its stream's header is in sight.
  const bool Rgb = H[17] == 2;
  for (std::size_t At = 33; At + 8 < Head.size();) {
    const std::uint32_t Length = Get32(Head.data() + At);
    if (Is(Head.data() + At + 4, "IDAT") && Length > 0) return Head[At + 8] >> 4 == 7;
    // libpng turns an RGB file's tRNS into alpha by rules of its own (its length, its
    // checksum, a palette after it); an RGBA file's it ignores, as this reader does.
    if (Rgb && Is(Head.data() + At + 4, "tRNS")) return false;
    if (Length > Head.size()) break;
    At += 12 + std::size_t{Length};
  }
  return !Rgb;
}

// The reader takes the files libpng reads, as DecodePng sets libpng up, and refuses the others:
// the same checks of chunks (names, lengths, the checksums of critical chunks, PLTE's rules),
// the same reading of the chunks after the image data (passed over up to IEND, the checksums of
// critical ones read), and the stream read past the rows as libpng reads it. Where libpng's
// verdict on the end of a damaged stream depends on how its reads of 8 KB fall (a bad Adler-32
// or a stream cut or broken after the rows, with no byte past them), the file goes to libpng.
struct TPngRowReader::TImpl {
  TByteSource& Source;
  std::int32_t Width = 0, Height = 0;
  std::size_t Bpp = 3, Bytes = 0, RowBytes = 0;
  std::unique_ptr<inflate_state> Inflate = std::make_unique<inflate_state>();
  std::vector<std::uint8_t> In = std::vector<std::uint8_t>(std::size_t{1} << 16);
  std::size_t InEnd = 0;
  THeaderCheck HeaderCheck;
  // The zlib header read; the next block's header checked, and whether it is the last; the
  // blocks ended and the checksum next.
  bool Wrapped = false, AskedDictionary = false, Checked = false, RealFinal = false,
       AtTrailer = false;
  // The IDAT chunk being read: its bytes not read yet and the CRC of those read.
  std::uint32_t ChunkLeft = 0, ChunkCrc = 0;
  // The first chunk after the image data, whose header has been read.
  bool DataEnded = false;
  std::uint32_t NextLength = 0;
  std::uint8_t NextType[4] = {};
  bool StreamEnded = false;
  // The stream's fault, once inflate has found one.
  const char* StreamFault = nullptr;
  bool HavePalette = false;
  // libpng's limit on the length of an IDAT chunk, from the size of the rows.
  std::uint64_t MostIdat = 0x7FFFFFFF;
  // Every byte consumed, while Keeping.
  bool Keeping = true;
  std::vector<std::uint8_t> Kept;
  // Rows as inflated, BlockRows at a time, undone in place up to Unfiltered; the last row of the
  // block before.
  std::vector<std::uint8_t> Block, Up;
  std::size_t BlockRows = 1, BlockFilled = 0, BlockAt = 0, Unfiltered = 0;
  std::int32_t RowsOut = 0;

  explicit TImpl(TByteSource& S) : Source(S) {
    // A file too long to keep is not kept from the start.
    if (const std::optional<std::uint64_t> Left = Source.Remaining(); Left && *Left > MostKept)
      Keeping = false;
  }

  void Keep(const void* From, std::size_t Count) {
    if (!Keeping) return;
    if (Kept.size() + Count > MostKept) {
      Keeping = false;
      std::vector<std::uint8_t>().swap(Kept);
      return;
    }
    const auto* P = static_cast<const std::uint8_t*>(From);
    Kept.insert(Kept.end(), P, P + Count);
  }

  void ReadExactly(void* To, std::size_t Count) {
    if (Source.Read(To, Count) != Count) Truncated();
    Keep(To, Count);
  }

  // Passes over Count bytes; their CRC into Running where it is given.
  void Pass(std::uint64_t Count, std::uint32_t* Running = nullptr) {
    if (Running == nullptr && !Keeping) {
      if (Source.Skip(Count) != Count) Truncated();
      return;
    }
    while (Count > 0) {
      const std::size_t Part = static_cast<std::size_t>(std::min<std::uint64_t>(Count, In.size()));
      ReadExactly(In.data(), Part);
      if (Running) *Running = Crc(*Running, In.data(), Part);
      Count -= Part;
    }
  }

  void ChunkHeader(std::uint32_t& Length, std::uint8_t* Type) {
    std::uint8_t H[8];
    ReadExactly(H, 8);
    Length = Get32(H);
    std::memcpy(Type, H + 4, 4);
    if (Length > 0x7FFFFFFFu) Invalid("PNG unsigned integer out of range");
    for (int I = 0; I < 4; ++I)
      if (!((Type[I] >= 'A' && Type[I] <= 'Z') || (Type[I] >= 'a' && Type[I] <= 'z')))
        Invalid("invalid chunk type");
    if (Length > (Is(Type, "IDAT") ? MostIdat : MostChunkRead))
      Invalid(Name(Type) + ": chunk data is too large");
  }

  std::string Name(const std::uint8_t* Type) const {
    return std::string(reinterpret_cast<const char*>(Type), 4);
  }

  void CheckCrc(std::uint32_t Computed, const std::uint8_t* Type) {
    std::uint8_t C[4];
    ReadExactly(C, 4);
    if (Get32(C) != Computed) Invalid(Name(Type) + ": CRC error");
  }

  // The rest of a chunk: a critical one's checksum is checked, an ancillary one's is not (libpng
  // warns and drops the chunk, and this reader keeps none).
  void PassChunk(std::uint32_t Length, const std::uint8_t* Type, std::uint32_t Running) {
    if (!IsCritical(Type)) {
      Pass(std::uint64_t{Length} + 4);
      return;
    }
    Pass(Length, &Running);
    CheckCrc(Running, Type);
  }

  // A chunk before the image data other than IHDR.
  void ChunkBefore(std::uint32_t Length, const std::uint8_t* Type) {
    if (!IsCritical(Type)) return PassChunk(Length, Type, 0);
    if (Is(Type, "IHDR")) Invalid("IHDR: out of place");
    if (!Is(Type, "PLTE")) Invalid(Name(Type) + ": unknown critical chunk");
    // A palette is only a suggestion in an RGB file, but libpng takes one palette, with at
    // least one entry.
    if (HavePalette) Invalid("PLTE: duplicate");
    HavePalette = true;
    if (Length == 0) Invalid("Invalid palette");
    PassChunk(Length, Type, Crc(0, Type, 4));
  }

  void Open() {
    std::uint8_t Head[33];
    ReadExactly(Head, sizeof Head);
    const std::uint8_t* H = Head + 8;
    if (!TakenHeader(Head)) Invalid("not a form this reader takes");
    if (Crc(0, H + 4, 17) != Get32(H + 21)) Invalid("IHDR: CRC error");
    const std::uint32_t W = Get32(H + 8), Hh = Get32(H + 12);
    if (W == 0 || Hh == 0 || W > 0x7FFFFFFFu || Hh > 0x7FFFFFFFu) Invalid("Invalid IHDR data");
    if (std::uint64_t{W} * Hh > static_cast<std::uint64_t>(TBitmap::MaxPixels))
      throw EInvalidGraphic("PNG image is too large (" + std::to_string(W) + " x " +
                            std::to_string(Hh) + ")");
    Width = static_cast<std::int32_t>(W);
    Height = static_cast<std::int32_t>(Hh);
    Bpp = H[17] == 6 ? 4 : 3;
    Bytes = Bpp * W;
    RowBytes = 1 + Bytes;
    // libpng's bound on an IDAT chunk: the rows and deflate's overhead on them.
    {
      const std::uint64_t Factor = RowBytes;
      std::uint64_t Limit = Hh > 0xFFFFFFFFu / Factor ? 0x7FFFFFFF : Hh * Factor;
      Limit += 6 + 5 * (Limit / std::min<std::uint64_t>(Factor, 32566) + 1);
      MostIdat = std::max<std::uint64_t>(std::min<std::uint64_t>(Limit, 0x7FFFFFFF), MostChunkRead);
    }
    // The bounds DecodePng sets for libpng: its two rows (here a block of rows and the one
    // before it) within the picture's size plus a margin, and a file long enough for its rows.
    const std::uint64_t Held = std::uint64_t{DibStride24(Width)} * Hh;
    if (2 * std::uint64_t{W} * 4 > Held + LibraryMargin)
      throw EInvalidGraphic("PNG image has rows too long to read (" + std::to_string(W) +
                            " pixels)");
    const std::uint64_t Stored = std::uint64_t{RowBytes} * Hh;
    if (const std::optional<std::uint64_t> Left = Source.Remaining();
        Left && *Left * MostInflation + 4096 < Stored)
      throw EInvalidGraphic("PNG image is truncated: " + std::to_string(*Left) +
                            " bytes cannot hold the rows of " + std::to_string(W) + " x " +
                            std::to_string(Hh) + " pixels");
    for (;;) {
      std::uint32_t Length;
      std::uint8_t Type[4];
      ChunkHeader(Length, Type);
      if (Is(Type, "IDAT")) {
        ChunkLeft = Length;
        ChunkCrc = Crc(0, Type, 4);
        break;
      }
      if (Is(Type, "IEND")) Invalid("Not enough image data");
      ChunkBefore(Length, Type);
    }
    isal_inflate_init(Inflate.get());
    // The zlib header and checksum are read here: inflate stops between blocks.
    Inflate->crc_flag = ISAL_ZLIB_NO_HDR;
    Inflate->avail_in = 0;
    BlockRows = std::max<std::size_t>(1, BandBytes / RowBytes);
    Block.resize(BlockRows * RowBytes);
    Up.assign(Bytes, 0);
  }

  // More compressed bytes into In, from this IDAT chunk or the next; at the end of the image
  // data the chunk after it is noted and nothing more comes.
  void MoreInput() {
    // The bytes inflate has not taken move to the buffer's start.
    inflate_state& S = *Inflate;
    const std::size_t Left = S.avail_in;
    if (Left > 0) std::memmove(In.data(), S.next_in, Left);
    InEnd = Left;
    S.next_in = In.data();
    while (ChunkLeft == 0) {
      CheckCrc(ChunkCrc, reinterpret_cast<const std::uint8_t*>("IDAT"));
      std::uint32_t Length;
      std::uint8_t Type[4];
      ChunkHeader(Length, Type);
      if (!Is(Type, "IDAT")) {
        DataEnded = true;
        NextLength = Length;
        std::memcpy(NextType, Type, 4);
        return;
      }
      ChunkLeft = Length;
      ChunkCrc = Crc(0, Type, 4);
    }
    const std::size_t Part = std::min<std::size_t>(ChunkLeft, In.size() - InEnd);
    ReadExactly(In.data() + InEnd, Part);
    ChunkCrc = Crc(ChunkCrc, In.data() + InEnd, Part);
    ChunkLeft -= static_cast<std::uint32_t>(Part);
    InEnd += Part;
    S.avail_in = static_cast<std::uint32_t>(InEnd);
  }

  // The bits inflate holds, then the bytes it has not taken: Want bytes of them into To
  // (zeros past them); the bits in To before the first of the stream's.
  std::size_t Ahead(std::uint8_t* To, std::size_t Want) const {
    const inflate_state& S = *Inflate;
    const int Held = S.read_in_length;
    const std::uint64_t Bits = Held == 0 ? 0 : S.read_in << (64 - Held);
    std::memcpy(To, &Bits, 8);
    const std::size_t Part = std::min<std::size_t>(Want, S.avail_in);
    std::memcpy(To + 8, S.next_in, Part);
    std::memset(To + 8 + Part, 0, Want - Part);
    return static_cast<std::size_t>(64 - Held);
  }

  // Before inflate reads a block's header: false where more bytes are needed first.
  bool BlockStart() {
    inflate_state& S = *Inflate;
    if (S.avail_in < THeaderCheck::MostHeader && !DataEnded) return false;
    std::uint8_t Head[8 + THeaderCheck::MostHeader];
    const std::size_t At = Ahead(Head, THeaderCheck::MostHeader);
    bool Final = false;
    if (const char* Fault = HeaderCheck.Check(
            Head, 8 + std::min<std::size_t>(S.avail_in, THeaderCheck::MostHeader), At, Final)) {
      StreamFault = Fault;
      return true;
    }
    RealFinal = Final;
    // Read as the last block, so that inflate stops at its end.
    if (S.read_in_length > 0)
      S.read_in |= 1;
    else if (S.avail_in > 0)
      S.next_in[0] |= 1;
    Checked = true;
    return true;
  }

  // Inflate stopped at the end of a block that is not the last: it goes on from there as
  // it would have, its history kept as it keeps it and the checksum of the rows not closed.
  void BlockEnd(const std::uint8_t* CallEnd, std::size_t CallMade) {
    inflate_state& S = *Inflate;
    constexpr std::uint32_t History = ISAL_DEF_HIST_SIZE;
    if (S.tmp_out_valid == S.tmp_out_processed && CallMade >= History) {
      std::memcpy(S.tmp_out_buffer, CallEnd - History, History);
      S.tmp_out_valid = S.tmp_out_processed = History;
    } else if (S.tmp_out_processed >= static_cast<std::int32_t>(History)) {
      const std::int32_t Shift =
          std::min(S.tmp_out_valid - static_cast<std::int32_t>(History), S.tmp_out_processed);
      std::memmove(S.tmp_out_buffer, S.tmp_out_buffer + Shift,
                   static_cast<std::size_t>(S.tmp_out_valid - Shift));
      S.tmp_out_valid -= Shift;
      S.tmp_out_processed -= Shift;
    }
    S.crc = (S.crc & 0xFFFF0000u) | (((S.crc & 0xFFFFu) + 65520u) % 65521u);
    S.block_state = ISAL_BLOCK_NEW_HDR;
    S.bfinal = 0;
    Checked = false;
  }

  // Takes Count bytes after the stream's end, byte aligned; false where they have not come.
  bool TakeBytes(std::uint8_t* To, std::size_t Count) {
    inflate_state& S = *Inflate;
    const int Drop = S.read_in_length % 8;
    const std::size_t Held = static_cast<std::size_t>(S.read_in_length / 8);
    if (Held + S.avail_in < Count) return false;
    S.read_in >>= Drop;
    S.read_in_length -= Drop;
    for (std::size_t I = 0; I < Count; ++I) {
      if (S.read_in_length >= 8) {
        To[I] = static_cast<std::uint8_t>(S.read_in);
        S.read_in = S.read_in_length == 8 ? 0 : S.read_in >> 8;
        S.read_in_length -= 8;
      } else {
        To[I] = *S.next_in++;
        --S.avail_in;
      }
    }
    return true;
  }

  // Inflates into To[0, Count); returns the bytes made, fewer where the stream ends, the image
  // data end or the stream is found bad (StreamFault).
  std::size_t InflateInto(std::uint8_t* To, std::size_t Count) {
    inflate_state& S = *Inflate;
    S.next_out = To;
    S.avail_out = static_cast<std::uint32_t>(Count);
    while (S.avail_out > 0 && !StreamEnded && StreamFault == nullptr) {
      if (!Wrapped || (!Checked && S.block_state == ISAL_BLOCK_NEW_HDR) || AtTrailer) {
        std::uint8_t Got[4];
        bool Done = false;
        if (AskedDictionary) {
          // Inflate reads the dictionary's number before it refuses the stream.
          Done = TakeBytes(Got, 4);
          if (Done) StreamFault = "IDAT: invalid compressed data";
        } else if (!Wrapped) {
          // The zlib header, as inflate reads it.
          Done = TakeBytes(Got, 2);
          if (!Done) {
          } else if ((Got[0] & 0x0F) != 8) {
            StreamFault = "IDAT: invalid compressed data";
          } else if ((Got[0] * 256 + Got[1]) % 31 != 0) {
            StreamFault = "IDAT: incorrect data check";
          } else if ((Got[1] & 0x20) != 0) {
            AskedDictionary = true;
          } else {
            Wrapped = true;
          }
        } else if (AtTrailer) {
          Done = TakeBytes(Got, 4);
          if (Done && Get32(Got) != S.crc)
            StreamFault = "IDAT: incorrect data check";
          else if (Done)
            StreamEnded = true;
        } else {
          Done = BlockStart();
        }
        if (Done) continue;
        if (DataEnded) break;
        MoreInput();
        continue;
      }
      if (S.avail_in == 0 && !DataEnded) {
        MoreInput();
        continue;
      }
      const std::uint32_t Before = S.avail_out;
      const int Result = isal_inflate(&S);
      if (Result < 0) {
        StreamFault = "IDAT: invalid compressed data";
      } else if (S.block_state == ISAL_BLOCK_FINISH) {
        if (RealFinal)
          AtTrailer = true;
        else
          BlockEnd(S.next_out, Before - S.avail_out);
        continue;
      }
      if (S.avail_in == 0 && DataEnded && S.avail_out == Before && !StreamEnded) break;
    }
    return Count - S.avail_out;
  }

  void FillBlock() {
    const std::size_t Rows = std::min(BlockRows, static_cast<std::size_t>(Height - RowsOut));
    const std::size_t Made = InflateInto(Block.data(), Rows * RowBytes);
    // As with libpng, the stream's faults show before the chunk's checksum is read.
    if (Made != Rows * RowBytes) Invalid(StreamFault ? StreamFault : "Not enough image data");
    BlockFilled = Rows;
    BlockAt = 0;
    Unfiltered = 0;
  }

  // Undoes the filter of the block's row BlockAt, and of the Paeth rows after a Paeth row with
  // it: those go together, which is faster than one at a time. A row of a type that does not
  // exist is refused when it is reached, after the rows before it.
  void UnfilterFrom() {
    std::uint8_t* Row = Block.data() + BlockAt * RowBytes;
    const std::uint8_t* Above = BlockAt == 0 ? Up.data() : Row - RowBytes + 1;
    std::size_t Count = 1;
    if (Row[0] == 4) {
      while (BlockAt + Count < BlockFilled && Row[Count * RowBytes] == 4)
        ++Count;
      png_filters::UnPaethRows(Row + 1, RowBytes, Count, Above, Bytes, Bpp);
    } else if (!png_filters::Unfilter(Row[0], Row + 1, Above, Bytes, Bpp)) {
      Invalid("bad adaptive filter value");
    }
    Unfiltered = BlockAt + Count;
  }

  void ReadRow(std::uint8_t* To, std::uint8_t* Alpha) {
    if (BlockAt == BlockFilled) FillBlock();
    if (BlockAt == Unfiltered) UnfilterFrom();
    std::uint8_t* Row = Block.data() + BlockAt * RowBytes;
    if (Bpp == 3)
      png_filters::SwapRedBlue(Row + 1, static_cast<std::size_t>(Width), To);
    else
      png_filters::RgbaToBgr(Row + 1, static_cast<std::size_t>(Width), To);
    if (Alpha != nullptr && Bpp == 4)
      for (std::int32_t X = 0; X < Width; ++X)
        Alpha[X] = Row[1 + 4 * static_cast<std::size_t>(X) + 3];
    if (++BlockAt == BlockFilled) std::memcpy(Up.data(), Row + 1, Bytes);
    ++RowsOut;
  }

  // The stream after the rows, as libpng reads it once the last row is made: on to the
  // stream's end, whatever it makes past the rows (that is allowed) and whether its checksum
  // holds; true where libpng's verdict is known without it.
  bool StreamPastTheRows() {
    std::size_t Extra = 0;
    std::uint8_t Spare[4096];
    while (!StreamEnded && StreamFault == nullptr) {
      const std::size_t Made = InflateInto(Spare, sizeof Spare);
      Extra += Made;
      if (Made < sizeof Spare && !StreamEnded && StreamFault == nullptr) break;
    }
    // libpng goes on inflating while a read makes bytes past the rows: it stops at the
    // stream's end or its fault (allowed), or where the image data end first (refused).
    if (Extra > 0) {
      if (!StreamEnded && StreamFault == nullptr) Invalid("Not enough image data");
      return true;
    }
    // Otherwise whether it meets a fault depends on where its reads fall.
    return StreamEnded && StreamFault == nullptr;
  }

  void Finish() {
    if (!StreamPastTheRows()) {
      if (!Keeping)
        Invalid("the image data, of more than " + std::to_string(MostKept >> 20) +
                " MiB, end in a damaged stream");
      // libpng reads the file again from the start, this reader's bytes then the rest.
      TReplaySource Again(Kept, Source);
      CheckPngThroughLibpng(Again);
      return;
    }
    // Passes over the rest of the image data, its checksums read.
    while (!DataEnded) {
      Inflate->avail_in = 0;
      MoreInput();
    }
    std::uint32_t Length = NextLength;
    std::uint8_t Type[4];
    std::memcpy(Type, NextType, 4);
    // libpng reads the chunks after the image data as unknown ones up to IEND.
    for (;;) {
      if (Is(Type, "IHDR")) Invalid("IHDR: out of place");
      PassChunk(Length, Type, Crc(0, Type, 4));
      if (Is(Type, "IEND")) return;
      ChunkHeader(Length, Type);
    }
  }
};

TPngRowReader::TPngRowReader(TByteSource& Source) : F(std::make_unique<TImpl>(Source)) {
  F->Open();
}

TPngRowReader::~TPngRowReader() = default;

std::int32_t TPngRowReader::Width() const {
  return F->Width;
}

std::int32_t TPngRowReader::Height() const {
  return F->Height;
}

int TPngRowReader::Channels() const {
  return static_cast<std::int32_t>(F->Bpp);
}

void TPngRowReader::Read(std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count,
                         std::uint8_t* Alpha, std::ptrdiff_t AlphaStep) {
  if (Count < 0 || Count > F->Height - F->RowsOut)
    throw EInvalidGraphic("PNG image has " + std::to_string(F->Height) + " rows: no more to read");
  for (std::int32_t I = 0; I < Count; ++I)
    F->ReadRow(Top + I * Step, Alpha != nullptr ? Alpha + I * AlphaStep : nullptr);
}

void TPngRowReader::Finish() {
  F->Finish();
}

}  // namespace platform
