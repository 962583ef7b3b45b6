#include "platform/PictureIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <random>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace platform {

namespace {

std::string Quoted(const std::filesystem::path& Name) {
  return "\"" + Name.string() + "\"";
}

std::string Reason(int Error) {
  return std::strerror(Error);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sources

std::size_t TByteSource::Fill(std::size_t Want) {
  if (!FBuffer) FBuffer.reset(new std::uint8_t[BufferSize]);
  if (FAt > 0) {
    std::memmove(FBuffer.get(), FBuffer.get() + FAt, FEnd - FAt);
    FEnd -= FAt;
    FAt = 0;
  }
  while (!FEnded && FEnd < Want) {
    const std::size_t Got = ReadSome(FBuffer.get() + FEnd, BufferSize - FEnd);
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
  return Done;
}

std::uint64_t TByteSource::Skip(std::uint64_t Count) {
  std::uint64_t Done = 0;
  while (Done < Count) {
    if (FAt == FEnd && Fill(1) == 0) break;
    const std::size_t Part =
        static_cast<std::size_t>(std::min<std::uint64_t>(Count - Done, FEnd - FAt));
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
  return *Rest + (FEnd - FAt);
}

std::size_t TMemorySource::ReadSome(void* To, std::size_t Count) {
  const std::size_t Part = std::min(Count, FBytes.size() - FAt);
  if (Part > 0) std::memcpy(To, FBytes.data() + FAt, Part);
  FAt += Part;
  return Part;
}

TStreamSource::TStreamSource(std::istream& Stream) : FStream(Stream) {
  try {
    std::streambuf* Buffer = Stream.rdbuf();
    if (Buffer == nullptr) return;
    const std::streampos Start = Buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (Start == std::streampos(-1)) return;
    const std::streampos End = Buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (Buffer->pubseekpos(Start, std::ios::in) != Start) return;
    if (End != std::streampos(-1) && End >= Start) FLeft = static_cast<std::uint64_t>(End - Start);
  } catch (...) {
    // A stream that cannot seek is read without knowing its length.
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
  if (FLeft) *FLeft -= std::min<std::uint64_t>(*FLeft, Done);
  return Done;
}

TFileSource::TFileSource(const std::filesystem::path& FileName) : FName(FileName.string()) {
  FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError("Cannot open file " + Quoted(FileName) + ": " + Reason(errno));
  struct stat Info;
  if (::fstat(FHandle, &Info) != 0 || S_ISDIR(Info.st_mode)) {
    const int Error = S_ISDIR(Info.st_mode) ? EISDIR : errno;
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file " + Quoted(FileName) + ": " + Reason(Error));
  }
  if (S_ISREG(Info.st_mode)) FLeft = static_cast<std::uint64_t>(Info.st_size);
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
    if (errno != EINTR) throw EReadError("Cannot read file \"" + FName + "\": " + Reason(errno));
  }
}

std::optional<std::uint64_t> TFileSource::Left() const {
  return FLeft;
}

// ---------------------------------------------------------------------------------------
// Sinks

void TByteSink::Write(const void* From, std::size_t Count) {
  const auto* In = static_cast<const std::uint8_t*>(From);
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
  if (!FStream) throw EWriteError("Stream write error");
}

namespace {

long SystemWrite(int Handle, const void* From, std::size_t Count) {
  return ::write(Handle, From, Count);
}

std::atomic<TReplacingFile::TWriteCall> GWriteCall{&SystemWrite};

}  // namespace

void TReplacingFile::SetWriteCall(TWriteCall Call) noexcept {
  GWriteCall.store(Call != nullptr ? Call : &SystemWrite);
}

TReplacingFile::TReplacingFile(const std::filesystem::path& Target)
    : FDisplay(Target), FTarget(Target) {
  // A link is followed: the picture replaces the file it names, and the link stays.
  std::filesystem::path Final = Target;
  std::error_code Ignored;
  if (std::filesystem::is_symlink(Target, Ignored)) {
    const std::filesystem::path Resolved = std::filesystem::weakly_canonical(Target, Ignored);
    if (!Ignored) Final = Resolved;
  }
  const std::filesystem::path Folder = Final.parent_path();
  struct stat Old;
  const bool Replaces = ::stat(Final.c_str(), &Old) == 0;
  if (Replaces && S_ISDIR(Old.st_mode))
    throw EFCreateError("Cannot create file " + Quoted(Target) + ": " + Reason(EISDIR));
  std::random_device Seed;
  std::mt19937_64 Random((std::uint64_t{Seed()} << 32) ^ Seed() ^
                         static_cast<std::uint64_t>(::getpid()));
  int Error = 0;
  for (int Attempt = 0; Attempt < 64; ++Attempt) {
    char Tail[24];
    std::snprintf(Tail, sizeof Tail, ".%016llx", static_cast<unsigned long long>(Random()));
    std::string Name = ".";
    Name += Final.filename().string();
    Name += Tail;
    Name += ".tmp";
    FTemporary = Folder / Name;
    FHandle = ::open(FTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FHandle >= 0) break;
    Error = errno;
    if (Error != EEXIST) break;
  }
  if (FHandle < 0)
    throw EFCreateError("Cannot create file " + Quoted(Target) + ": " + Reason(Error));
  // The new file keeps the permissions of the one it replaces.
  if (Replaces) (void)::fchmod(FHandle, Old.st_mode & 07777);
  FTarget = Final;
}

TReplacingFile::~TReplacingFile() {
  if (FHandle >= 0) {
    ::close(FHandle);
    ::unlink(FTemporary.c_str());
  }
}

void TReplacingFile::Fail(int Error) const {
  throw EWriteError("Cannot write file " + Quoted(FDisplay) + ": " + Reason(Error));
}

void TReplacingFile::WriteAll(const void* From, std::size_t Count) {
  constexpr std::size_t Most = std::size_t{1} << 30;
  const auto* In = static_cast<const std::uint8_t*>(From);
  const TWriteCall Call = GWriteCall.load();
  while (Count > 0) {
    const long Done = Call(FHandle, In, std::min(Count, Most));
    if (Done < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (Done == 0) Fail(ENOSPC);
    In += Done;
    Count -= static_cast<std::size_t>(Done);
  }
}

void TReplacingFile::Commit() {
  Flush();
  if (::fsync(FHandle) != 0) Fail(errno);
  const int Handle = FHandle;
  FHandle = -1;
  if (::close(Handle) != 0) {
    const int Error = errno;
    ::unlink(FTemporary.c_str());
    Fail(Error);
  }
  if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
    const int Error = errno;
    ::unlink(FTemporary.c_str());
    Fail(Error);
  }
  // The rename itself reaches the disk with the folder.
  const std::filesystem::path Folder = FTarget.has_parent_path() ? FTarget.parent_path() : ".";
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    (void)::fsync(Dir);
    ::close(Dir);
  }
}

}  // namespace platform
