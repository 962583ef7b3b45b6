/*
 * Moves bytes between decoders or encoders and a memory block, stream or file, with the buffering
 * in the two base classes and the raw transfer in each subclass's ReadSome or WriteAll. On the
 * reading side, bytes between FAt and FEnd have been fetched but not consumed; Read and Skip
 * consume them, while Peek, Ahead and Hold leave them in place. Once ReadSome returns 0, FEnded
 * stays set and the source is not asked again. On the writing side, a sink's destructor does not
 * flush, so whoever writes must call Flush at the end.
 */
#include "platform/pictures/ByteStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/pictures/FileMessages.h"

namespace platform {

using detail::NotRegular;
using detail::Quoted;
using detail::Reason;

// ---------------------------------------------------------------------------------------
// Sources

std::size_t TByteSource::Fill(std::size_t Want) {
  // Want must not exceed FSize: a full buffer would ask ReadSome for 0 bytes, and the 0 it
  // returned would be taken as the end of the source.
  if (!FBuffer) FBuffer.reset(new std::uint8_t[FSize]);
  // Unconsumed bytes move to the front, so Want counts from the start of the buffer and the whole
  // space behind them is free. Spans handed out earlier by Peek or Hold no longer match after
  // this.
  if (FAt > 0) {
    std::memmove(FBuffer.get(), FBuffer.get() + FAt, FEnd - FAt);
    FEnd -= FAt;
    FAt = 0;
  }
  while (!FEnded && FEnd < Want) {
    // Asks for all the free space, not just Want, so that many small reads cost one call to the
    // source.
    const std::size_t Got = ReadSome(FBuffer.get() + FEnd, FSize - FEnd);
    if (Got == 0) FEnded = true;
    FEnd += Got;
  }
  return FEnd;
}

std::size_t TByteSource::Read(void* To, std::size_t Count) {
  auto* Out = static_cast<std::uint8_t*>(To);
  std::size_t Done = std::min(Count, FEnd - FAt);
  if (Done > 0) std::memcpy(Out, FBuffer.get() + FAt, Done);
  FAt += Done;
  // Getting here means the buffer is drained, so a direct read cannot overtake older bytes.
  // Example: with 10000 bytes buffered, a read of 40000 copies those, and the remaining 30000,
  // being under 32768, go through Fill; a remainder of 32768 or more would bypass the buffer.
  while (Done < Count && !FEnded) {
    const std::size_t Want = Count - Done;
    if (Want >= BufferSize / 2) {
      // Large reads go straight to their destination.
      const std::size_t Got = ReadSome(Out + Done, Want);
      if (Got == 0) FEnded = true;
      Done += Got;
    } else {
      Fill(Want);
      const std::size_t Part = std::min(Want, FEnd - FAt);
      std::memcpy(Out + Done, FBuffer.get() + FAt, Part);
      FAt += Part;
      Done += Part;
      if (Part == 0) break;
    }
  }
  // The watcher is shown the caller's copy, once for the whole read, since part of it may never
  // have passed through the buffer.
  if (FWatcher != nullptr && Done > 0) FWatcher->Consumed(Out, Done);
  return Done;
}

std::uint64_t TByteSource::Skip(std::uint64_t Count) {
  std::uint64_t Done = 0;
  while (Done < Count) {
    // Refills only when the buffer is drained. Skipping reads the bytes rather than seeking, so
    // the watcher sees them and sources that cannot seek work too.
    if (FAt == FEnd && Fill(1) == 0) break;
    const std::size_t Part =
        static_cast<std::size_t>(std::min<std::uint64_t>(Count - Done, FEnd - FAt));
    if (FWatcher != nullptr) FWatcher->Consumed(FBuffer.get() + FAt, Part);
    FAt += Part;
    Done += Part;
  }
  return Done;
}

std::span<const std::uint8_t> TByteSource::Peek(std::size_t Count) {
  Count = std::min(Count, BufferSize);
  if (FEnd - FAt < Count) Fill(Count);
  return {FBuffer.get() + FAt, std::min(Count, FEnd - FAt)};
}

std::optional<std::uint64_t> TByteSource::Remaining() const {
  const std::optional<std::uint64_t> Rest = Left();
  if (!Rest) return std::nullopt;
  // Left() counts only what has not been fetched, so the buffered bytes are added. For 100000
  // bytes with 65536 fetched and 10 consumed: 34464 + 65526 = 99990.
  return *Rest + (FEnd - FAt);
}

std::uint64_t TByteSource::Ahead(std::uint64_t Count) {
  if (const std::optional<std::uint64_t> Rest = Remaining()) return std::min(Count, *Rest);
  return Hold(Count).size();
}

std::span<const std::uint8_t> TByteSource::Hold(std::uint64_t Count) {
  if (FEnd - FAt < Count && !FEnded) {
    // A Count within FSize needs no new buffer, even with FAt far along, because Fill first moves
    // the held bytes to the front.
    if (Count > FSize) {
      // Held bytes first, then room for the rest of Count.
      if (Count > std::numeric_limits<std::size_t>::max() / 2) throw EOutOfMemory();
      const auto Size = static_cast<std::size_t>(Count);
      // Allocated before any member changes, so a failure leaves the buffered bytes and positions
      // as they were.
      std::unique_ptr<std::uint8_t[]> Larger(new (std::nothrow) std::uint8_t[Size]);
      if (!Larger) throw EOutOfMemory();
      if (FEnd > FAt) std::memcpy(Larger.get(), FBuffer.get() + FAt, FEnd - FAt);
      FEnd -= FAt;
      FAt = 0;
      FBuffer = std::move(Larger);
      FSize = Size;
    }
    Fill(static_cast<std::size_t>(Count));
  }
  // No buffer exists if nothing has been fetched through it, for instance on Hold(0) before the
  // first read.
  if (!FBuffer) return {};
  return {FBuffer.get() + FAt,
          static_cast<std::size_t>(std::min<std::uint64_t>(Count, FEnd - FAt))};
}

std::size_t TMemorySource::ReadSome(void* To, std::size_t Count) {
  // This FAt is the class's own, apart from the base's: it counts bytes handed to the base,
  // consumed or not. It never passes the block's size, so the subtraction cannot wrap.
  const std::size_t Part = std::min(Count, FBytes.size() - FAt);
  if (Part > 0) std::memcpy(To, FBytes.data() + FAt, Part);
  FAt += Part;
  return Part;
}

TStreamSource::TStreamSource(std::istream& Stream) : FStream(Stream) {
  try {
    std::streambuf* Buffer = Stream.rdbuf();
    if (Buffer == nullptr) return;
    // The length is measured by seeking to the end and back. FLeft is set only if each step
    // succeeds; otherwise the length counts as unknown.
    const std::streampos Start = Buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (Start == std::streampos(-1)) return;
    const std::streampos End = Buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (Buffer->pubseekpos(Start, std::ios::in) != Start) return;
    if (End != std::streampos(-1) && End >= Start) FLeft = static_cast<std::uint64_t>(End - Start);
  } catch (...) {
    // A stream that cannot seek is read without knowing its length.
  }
}

void TStreamSource::GiveBack() noexcept {
  // The stream stands past the consumed bytes by exactly what is still buffered, so that is the
  // distance to step back.
  const std::size_t Ahead = Buffered();
  if (!FLeft || Ahead == 0) return;
  try {
    if (std::streambuf* Buffer = FStream.rdbuf())
      Buffer->pubseekoff(-static_cast<std::streamoff>(Ahead), std::ios::cur, std::ios::in);
  } catch (...) {
    // The stream stays where the reader's buffer left it.
  }
}

// The stream's buffer is read directly, as a stream iterator would: the stream's state (and
// the exceptions it may be set to raise) is left alone.
std::size_t TStreamSource::ReadSome(void* To, std::size_t Count) {
  std::streamsize Got = 0;
  try {
    std::streambuf* Buffer = FStream.rdbuf();
    if (Buffer == nullptr) return 0;
    Got = Buffer->sgetn(static_cast<char*>(To), static_cast<std::streamsize>(Count));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (...) {
    // A file stream's buffer throws when the system's read fails (a folder, say).
    throw EReadError("Stream read error");
  }
  const std::size_t Done = Got > 0 ? static_cast<std::size_t>(Got) : 0;
  // Clamped so that a stream yielding more than was measured stops at 0 instead of wrapping round.
  if (FLeft) *FLeft -= std::min<std::uint64_t>(*FLeft, Done);
  return Done;
}

TFileSource::TFileSource(const std::filesystem::path& FileName) : FName(FileName.string()) {
  // Opened without waiting, so that a named pipe with no writer is refused, not waited on.
  FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (FHandle < 0) throw EFOpenError("Cannot open file " + Quoted(FileName) + ": " + Reason(errno));
  struct stat Info {};
  // An empty Why means the file is accepted. The reason is put into words before close, which may
  // overwrite errno.
  const std::string Why = ::fstat(FHandle, &Info) != 0 ? Reason(errno) : NotRegular(Info.st_mode);
  if (!Why.empty()) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file " + Quoted(FileName) + ": " + Why);
  }
  (void)::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
  // The size as it was at opening; ReadSome counts it down, and the end itself is still decided by
  // a read returning 0.
  FLeft = static_cast<std::uint64_t>(Info.st_size);
}

TFileSource::~TFileSource() {
  if (FHandle >= 0) ::close(FHandle);
}

std::size_t TFileSource::ReadSome(void* To, std::size_t Count) {
  // One call reads at most this much, as Linux itself caps a read near 2 GiB.
  constexpr std::size_t Most = std::size_t{1} << 30;
  for (;;) {
    const ssize_t Got = ::read(FHandle, To, std::min(Count, Most));
    if (Got >= 0) {
      if (FLeft) *FLeft -= std::min<std::uint64_t>(*FLeft, static_cast<std::uint64_t>(Got));
      return static_cast<std::size_t>(Got);
    }
    // A read interrupted by a signal before it got any data is simply tried again.
    if (errno != EINTR) throw EReadError("Cannot read file \"" + FName + "\": " + Reason(errno));
  }
}

std::optional<std::uint64_t> TFileSource::Left() const {
  return FLeft;
}

// ---------------------------------------------------------------------------------------
// Sinks

void TByteSink::Write(const void* From, std::size_t Count) {
  // An empty write may come with no buffer at all, which memcpy must not be given.
  if (Count == 0) return;
  const auto* In = static_cast<const std::uint8_t*>(From);
  // With 200000 bytes held, 100000 more would pass 262144, so the held bytes go out first and the
  // new ones start the buffer afresh. A piece of 131072 or more that does not fit is written
  // directly after the flush, which keeps the order.
  if (FUsed + Count <= BufferSize) {
    if (!FBuffer) FBuffer.reset(new std::uint8_t[BufferSize]);
    std::memcpy(FBuffer.get() + FUsed, In, Count);
    FUsed += Count;
    return;
  }
  Flush();
  if (Count >= BufferSize / 2) {
    WriteAll(In, Count);
  } else {
    if (!FBuffer) FBuffer.reset(new std::uint8_t[BufferSize]);
    std::memcpy(FBuffer.get(), In, Count);
    FUsed = Count;
  }
}

void TByteSink::Flush() {
  if (FUsed == 0) return;
  const std::size_t Count = FUsed;
  // Reset before writing, so that if WriteAll throws, a later Flush does not send the same bytes
  // again.
  FUsed = 0;
  WriteAll(FBuffer.get(), Count);
}

void TStreamSink::WriteAll(const void* From, std::size_t Count) {
  try {
    FStream.write(static_cast<const char*>(From), static_cast<std::streamsize>(Count));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (...) {
    throw EWriteError("Stream write error");
  }
  // By default an ostream reports failure through its state and does not throw, so both ways are
  // turned into EWriteError.
  if (!FStream) throw EWriteError("Stream write error");
}

}  // namespace platform
