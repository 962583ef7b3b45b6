// Three stages over bands of rows, which meet under one lock: the reader, on the calling
// thread, in order (files are read front to back); the chain, on as many bands at once as
// there are threads, each band with the rows its steps reach on either side; the writer, on
// a thread of its own, in order. With no threads of its own, the three take turns on the
// calling thread, band after band. A band's extra rows are worked on twice (by it and by its
// neighbour), which costs a few per cent for a pass of erosion and nothing for a point
// operation.
#include "pipeline/Pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/Vistrl.h"
#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/MetadataBlocks.h"
#include "platform/pictures/PictureRows.h"
#include "platform/pictures/PngStream.h"
#include "platform/pictures/ReplacingFile.h"

namespace Pipeline {

namespace {

namespace fs = std::filesystem;

// Bands of about this many bytes of pixels, in the cache of a core with its neighbours.
constexpr std::size_t BandBytes = std::size_t{1} << 20;
// A chain that reaches so far that a band and its rows on either side would pass this is
// left to the held form.
constexpr std::size_t MostBandBytes = std::size_t{64} << 20;

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// A file in a form read row by row: the reader over the file.
struct TOpened {
  std::unique_ptr<platform::TFileSource> File;
  std::unique_ptr<platform::TRowReader> Rows;
};

// Opens Name and reads its header when its form is read row by row; Rows is null otherwise.
TOpened Open(const fs::path& Name) {
  TOpened O;
  O.File = std::make_unique<platform::TFileSource>(Name);
  O.Rows = platform::OpenRowReader(*O.File);
  return O;
}

void CopyRows(const platform::TBitmap& From, std::int32_t FromRow, platform::TBitmap& To,
              std::int32_t ToRow, std::int32_t Count) {
  const std::size_t Bytes = 3 * static_cast<std::size_t>(From.Width());
  for (std::int32_t K = 0; K < Count; ++K)
    std::memcpy(To.ScanLine(ToRow + K), From.ScanLine(FromRow + K), Bytes);
  if (From.HasAlpha() && To.HasAlpha())
    for (std::int32_t K = 0; K < Count; ++K)
      std::memcpy(To.AlphaLine(ToRow + K), From.AlphaLine(FromRow + K), Bytes / 3);
}

// The PNG reader of a file whose rows have alpha, which gives it; null for any other.
platform::TPngRowReader* AlphaReader(platform::TRowReader& Rows) {
  return Rows.Channels() == 4 ? dynamic_cast<platform::TPngRowReader*>(&Rows) : nullptr;
}

// Rows [Lo, Hi) of a file read front to back, bands overlapping by the rows they reach: the
// rows read for one band beyond where the next begins are kept for it.
class TWindow {
 public:
  TWindow(fs::path Name, TOpened Opened)
      : FName(std::move(Name)), FOpened(std::move(Opened)), FAlpha(AlphaReader(*FOpened.Rows)) {}
  const fs::path& Name() const { return FName; }
  platform::TRowReader& Rows() { return *FOpened.Rows; }
  // Whether the rows come with alpha, which the band's picture then has.
  bool HasAlpha() const { return FAlpha != nullptr; }

  void Fill(platform::TBitmap& Into, std::int32_t Lo, std::int32_t Hi, std::int32_t NextLo) {
    Into.SetSize(Rows().Width(), Hi - Lo);
    Into.SetHasAlpha(HasAlpha());
    if (FReadTo > Lo) CopyRows(FTail, Lo - FTailLo, Into, 0, FReadTo - Lo);
    const auto Step = -static_cast<std::ptrdiff_t>(Into.Stride());
    if (FAlpha != nullptr)
      FAlpha->Read(Into.ScanLine(FReadTo - Lo), Step, Hi - FReadTo, Into.AlphaLine(FReadTo - Lo),
                   Into.Width());
    else
      Rows().Read(Into.ScanLine(FReadTo - Lo), Step, Hi - FReadTo);
    FReadTo = Hi;
    if (FReadTo > NextLo) {
      FTail.SetSize(Into.Width(), FReadTo - NextLo);
      FTail.SetHasAlpha(HasAlpha());
      CopyRows(Into, NextLo - Lo, FTail, 0, FReadTo - NextLo);
      FTailLo = NextLo;
    }
  }

 private:
  fs::path FName;
  TOpened FOpened;
  platform::TPngRowReader* FAlpha;
  platform::TBitmap FTail;
  std::int32_t FTailLo = 0, FReadTo = 0;
};

// One band on its way: rows [Lo, Hi) of the picture, of which [First, Last) are its own, and
// the same rows of each second picture read in step.
struct TBand {
  std::int32_t Lo = 0, First = 0, Last = 0, Hi = 0;
  bool Done = false;  // the chain has run, under the lock
  std::unique_ptr<Vistrl::TVistrel> V;
  std::map<std::string, std::shared_ptr<platform::TBitmap>> Seconds;
};

}  // namespace

bool RunBanded(const fs::path& Input, const fs::path& Output, const std::vector<TStep>& Chain,
               const TOptions& Options, fs::path& Failed,
               const platform::TPictureMetadata& Metadata) {
  const Vistrl::Ops::TReach Reach = Vistrl::Ops::ChainReach(Chain);
  if (Reach.Whole) return false;
  const std::string Extension = Lower(Output.extension().string());
  const bool PngOut = Extension == ".png";
  if (!PngOut && Extension != ".jpg" && Extension != ".jpeg") return false;

  // The second pictures first, as the held form reads them: each one that is given whole
  // stays so, each named one in a form read by rows is read in step with the input, and
  // any other is read whole.
  std::map<std::string, std::unique_ptr<TWindow>> InStep;
  std::map<std::string, std::shared_ptr<platform::TBitmap>> Whole;
  for (const TStep& Step : Chain)
    for (std::size_t A = 0; A < Step.Operation->Arguments.size(); ++A) {
      if (Step.Operation->Arguments[A].Type != Vistrl::Ops::TType::Picture) continue;
      const Vistrl::Ops::TValue& Arg = Step.Args[A];
      if (InStep.count(Arg.Word) != 0 || Whole.count(Arg.Word) != 0) continue;
      if (Arg.Picture) {
        Whole[Arg.Word] = Arg.Picture;
        continue;
      }
      Failed = Arg.Word;
      TOpened O = Open(Arg.Word);
      if (O.Rows) {
        InStep[Arg.Word] = std::make_unique<TWindow>(Arg.Word, std::move(O));
      } else {
        Whole[Arg.Word] = LoadPicture(Arg.Word);
      }
    }

  Failed = Input;
  TOpened Opened = Open(Input);
  if (!Opened.Rows) return false;
  TWindow Main(Input, std::move(Opened));
  const std::int32_t W = Main.Rows().Width(), H = Main.Rows().Height();
  // A picture with alpha runs on four channels as the held form runs it, band by band, into
  // an RGBA file: the writer chooses before any pixel is seen, and the held form keeps the
  // alpha of a picture read with it too, however opaque. Its other ends stay held: a JPEG
  // composites it and says whether it did (TOutcome::Composited), and Flatten drops the alpha.
  const bool Alpha = Main.HasAlpha();
  if (Main.Rows().Channels() != (Alpha ? 4 : 3)) return false;
  if (Alpha && (!PngOut || Options.Flatten)) return false;
  // A second picture of another size is the held form's to refuse; one with alpha goes with
  // a picture that has alpha, and is the held form's to composite with otherwise.
  for (const auto& [Word, P] : Whole)
    if (P->Width() != W || P->Height() != H || (P->HasAlpha() && !Alpha)) return false;
  for (auto& [Word, Window] : InStep)
    if (Window->Rows().Width() != W || Window->Rows().Height() != H ||
        Window->Rows().Channels() != (Window->HasAlpha() && Alpha ? 4 : 3))
      return false;
  const std::size_t RowBytes = (Alpha ? 4 : 3) * static_cast<std::size_t>(W);
  std::int32_t Band =
      Options.BandRows > 0
          ? Options.BandRows
          : static_cast<std::int32_t>(std::clamp<std::size_t>(BandBytes / RowBytes, 8, 1024));
  // A band at least twice its reach, so that no more than half the work is done twice.
  if (Options.BandRows <= 0) Band = std::max<std::int32_t>(Band, 2 * std::min(Reach.Rows, H));
  const std::int32_t Reaching = std::min(Reach.Rows, H);
  if ((static_cast<std::size_t>(Band) + 2 * static_cast<std::size_t>(Reaching)) * RowBytes *
          (1 + InStep.size() + Whole.size()) >
      MostBandBytes)
    return false;

  const bool Alone = Options.Threads <= 0;
  const int Threads = std::max(1, Options.Threads);
  Failed = Output;
  platform::TReplacingFile Out(Output, Options.FollowLinks);
  // The blocks go in where the held form's save puts them: after the header the writer
  // writes at once.
  platform::TMetadataSink WithMetadata(Out, Metadata);
  platform::TByteSink& Into =
      Metadata.Empty() ? static_cast<platform::TByteSink&>(Out) : WithMetadata;
  const std::unique_ptr<platform::TRowWriter> Sink = platform::OpenRowWriter(
      PngOut ? platform::TPictureFormat::Png : platform::TPictureFormat::Jpeg, W, H, Into,
      {Options.JpegQuality, Threads, Alpha});

  const auto Cancelled = [&] {
    return Options.Cancel != nullptr && Options.Cancel->load(std::memory_order_relaxed);
  };
  // Reads band B's rows, of the input and of each second picture read in step, naming in
  // Reading the file being read.
  const auto ReadBand = [&](TBand& B, const fs::path*& Reading) {
    const std::int32_t NextLo = B.Last < H ? std::max(0, B.Last - Reaching) : H;
    B.V = std::make_unique<Vistrl::TVistrel>(nullptr);
    Main.Fill(*B.V->Bitmap(), B.Lo, B.Hi, NextLo);
    for (auto& [Word, Window] : InStep) {
      Reading = &Window->Name();
      auto Rows = std::make_shared<platform::TBitmap>();
      Window->Fill(*Rows, B.Lo, B.Hi, NextLo);
      B.Seconds[Word] = Rows;
    }
  };
  const auto RunChain = [&](TBand& B) {
    // Each second picture's rows of the band, in a picture of the band's size.
    for (const auto& [Word, P] : Whole) {
      auto Rows = std::make_shared<platform::TBitmap>();
      Rows->SetSize(W, B.Hi - B.Lo);
      Rows->SetHasAlpha(P->HasAlpha());
      CopyRows(*P, B.Lo, *Rows, 0, B.Hi - B.Lo);
      B.Seconds[Word] = Rows;
    }
    std::vector<TStep> Steps = Chain;
    for (TStep& Step : Steps)
      for (std::size_t A = 0; A < Step.Operation->Arguments.size(); ++A)
        if (Step.Operation->Arguments[A].Type == Vistrl::Ops::TType::Picture)
          Step.Args[A].Picture = B.Seconds.at(Step.Args[A].Word);
    if (Alpha) {
      // The held form's four channels on the band, its rows in the same order, the buffer
      // not held as the held form leaves it: the one place the bands reach the table's row
      // forms (through RunWhole, the caller's Apply's too).
      if (Options.Apply)
        Options.Apply(*B.V, Steps);
      else
        Vistrl::Ops::RunWhole(*B.V, Steps);
    } else {
      B.V->SetPixelAccess(true);
      if (Options.Apply)
        Options.Apply(*B.V, Steps);
      else
        Vistrl::Ops::Run(*B.V, Steps);
      B.V->SetPixelAccess(false);
    }
    B.Seconds.clear();
  };
  const auto WriteBand = [&](TBand& B) {
    platform::TBitmap& Bits = *B.V->Bitmap();
    if (Alpha) {
      // The writer takes blue, green, red and alpha side by side.
      const std::size_t Pixels = static_cast<std::size_t>(W);
      std::vector<std::uint8_t> Rows(4 * Pixels * static_cast<std::size_t>(B.Last - B.First));
      for (std::int32_t Y = B.First; Y < B.Last; ++Y) {
        const std::uint8_t* Colour = Bits.ScanLine(Y - B.Lo);
        const std::uint8_t* Opacity = Bits.AlphaLine(Y - B.Lo);
        std::uint8_t* To = Rows.data() + 4 * Pixels * static_cast<std::size_t>(Y - B.First);
        for (std::size_t X = 0; X < Pixels; ++X) {
          std::memcpy(To + 4 * X, Colour + 3 * X, 3);
          To[4 * X + 3] = Opacity[X];
        }
      }
      Sink->Write(Rows.data(), static_cast<std::ptrdiff_t>(4 * Pixels), B.Last - B.First);
    } else {
      Sink->Write(Bits.ScanLine(B.First - B.Lo), -static_cast<std::ptrdiff_t>(Bits.Stride()),
                  B.Last - B.First);
    }
    B.V.reset();
    if (Options.Progress) Options.Progress(B.Last, H);
  };
  // The band after the one that ended at Next.
  const auto NextBand = [&](std::int32_t Next) {
    auto B = std::make_shared<TBand>();
    B->First = Next;
    B->Last = std::min(H, Next + Band);
    // The band starts Reaching rows above its first row.
    B->Lo = std::max(0, B->First - Reaching);
    B->Hi = std::min(H, B->Last + Reaching);
    return B;
  };

  // What is left once every row is written: the files' ends, and the output put in place.
  const auto Finish = [&] {
    for (auto& [Word, Window] : InStep) {
      Failed = Word;
      Window->Rows().Finish();
    }
    Failed = Input;
    Main.Rows().Finish();
    Failed = Output;
    Sink->Finish();
    if (!Metadata.Empty()) WithMetadata.Finish();
    // Asked for while the last bands were on their way: the file is still not there.
    if (Cancelled()) throw ECancelled();
    Out.Commit();
    Failed.clear();
  };

  if (Alone) {
    for (std::int32_t Next = 0; Next < H;) {
      if (Cancelled()) throw ECancelled();
      const std::shared_ptr<TBand> B = NextBand(Next);
      const fs::path* Reading = &Input;
      try {
        ReadBand(*B, Reading);
      } catch (...) {
        Failed = *Reading;
        throw;
      }
      Failed = Input;
      RunChain(*B);
      Failed = Output;
      WriteBand(*B);
      Failed = Input;
      Next = B->Last;
    }
    Finish();
    return true;
  }

  // The chain's steps run on a component each, one thread each: the bands are the threads'
  // share of the work.
  const int Workers = Vistrl::WorkerThreads();
  Vistrl::SetWorkerThreads(1);
  struct TRestore {
    int Count;
    ~TRestore() { Vistrl::SetWorkerThreads(Count); }
  } Restore{Workers};

  using TToken = std::shared_ptr<TBand>;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TToken> ToRun;    // read, waiting for the chain
  std::deque<TToken> InOrder;  // read and not yet written, in order
  bool ReadAll = false, Stop = false;
  std::exception_ptr Error;
  fs::path Blamed;  // which file the failure belongs to, as in the held form
  const auto Fail = [&](const fs::path& Name) {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (!Error) {
        Error = std::current_exception();
        Blamed = Name;
      }
      Stop = true;
    }
    Changed.notify_all();
  };
  const std::size_t Ahead = 2 * static_cast<std::size_t>(Threads) + 2;

  const auto RunChains = [&] {
    for (;;) {
      TToken B;
      {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] { return Stop || !ToRun.empty() || ReadAll; });
        if (Stop || ToRun.empty()) return;
        B = ToRun.front();
        ToRun.pop_front();
      }
      try {
        RunChain(*B);
      } catch (...) {
        Fail(Input);
        return;
      }
      {
        std::lock_guard<std::mutex> Guard(Lock);
        B->Done = true;
      }
      Changed.notify_all();
    }
  };

  const auto WriteBands = [&] {
    for (;;) {
      TToken B;
      {
        std::unique_lock<std::mutex> Guard(Lock);
        Changed.wait(Guard, [&] {
          return Stop || (!InOrder.empty() && InOrder.front()->Done) ||
                 (ReadAll && InOrder.empty());
        });
        if (Stop || InOrder.empty()) return;
        B = InOrder.front();
      }
      try {
        WriteBand(*B);
      } catch (...) {
        Fail(Output);
        return;
      }
      {
        std::lock_guard<std::mutex> Guard(Lock);
        InOrder.pop_front();
      }
      Changed.notify_all();
    }
  };

  std::vector<std::thread> Crew;
  // Joins the threads however this function is left. Left by an exception, the crew is
  // still waiting for bands: it is told to stop first, or the join would wait for ever.
  struct TJoin {
    std::vector<std::thread>& Crew;
    std::mutex& Lock;
    std::condition_variable& Changed;
    bool& Stop;
    ~TJoin() {
      if (std::none_of(Crew.begin(), Crew.end(), [](const std::thread& T) { return T.joinable(); }))
        return;
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Stop = true;
      }
      Changed.notify_all();
      for (std::thread& T : Crew)
        if (T.joinable()) T.join();
    }
  } Join{Crew, Lock, Changed, Stop};
  try {
    for (int I = 0; I < Threads; ++I)
      Crew.emplace_back(RunChains);
    Crew.emplace_back(WriteBands);
  } catch (...) {
    // No thread to be had: those that started stop at once.
    {
      std::lock_guard<std::mutex> Guard(Lock);
      Stop = true;
    }
    Changed.notify_all();
    throw;
  }

  // The reader, on this thread.
  for (std::int32_t Next = 0; Next < H;) {
    {
      std::unique_lock<std::mutex> Guard(Lock);
      Changed.wait(Guard, [&] { return Stop || InOrder.size() < Ahead; });
      if (Stop) break;
    }
    TToken B;
    const fs::path* Reading = &Input;
    try {
      if (Cancelled()) throw ECancelled();
      B = NextBand(Next);
      ReadBand(*B, Reading);
    } catch (...) {
      Fail(*Reading);
      break;
    }
    try {
      std::lock_guard<std::mutex> Guard(Lock);
      ToRun.push_back(B);
      try {
        InOrder.push_back(B);
      } catch (...) {
        // A band in one queue alone would be run and never written.
        ToRun.pop_back();
        throw;
      }
    } catch (...) {
      Fail(Input);
      break;
    }
    Changed.notify_all();
    Next = B->Last;
  }
  {
    std::lock_guard<std::mutex> Guard(Lock);
    ReadAll = true;
  }
  Changed.notify_all();
  for (std::thread& T : Crew)
    T.join();
  if (Error) {
    Failed = Blamed;
    std::rethrow_exception(Error);
  }
  Finish();
  return true;
}

}  // namespace Pipeline
