#include "platform/PictureIO.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <istream>
#include <mutex>
#include <new>
#include <ostream>
#include <random>
#include <set>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace platform {

namespace {

std::string Quoted(const std::filesystem::path& Name) {
  return "\"" + Name.string() + "\"";
}

std::string Reason(int Error) {
  return SysErrorMessage(Error);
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
  if (FWatcher != nullptr && Done > 0) FWatcher->Consumed(Out, Done);
  return Done;
}

std::uint64_t TByteSource::Skip(std::uint64_t Count) {
  std::uint64_t Done = 0;
  while (Done < Count) {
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

void TStreamSource::GiveBack() noexcept {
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
  if (FLeft) *FLeft -= std::min<std::uint64_t>(*FLeft, Done);
  return Done;
}

TFileSource::TFileSource(const std::filesystem::path& FileName) : FName(FileName.string()) {
  // Opened without waiting, so that a named pipe with no writer is refused, not waited on.
  FHandle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (FHandle < 0) throw EFOpenError("Cannot open file " + Quoted(FileName) + ": " + Reason(errno));
  struct stat Info {};
  std::string Why;
  if (::fstat(FHandle, &Info) != 0)
    Why = Reason(errno);
  else if (S_ISDIR(Info.st_mode))
    Why = Reason(EISDIR);
  else if (S_ISFIFO(Info.st_mode))
    Why = "a named pipe, not a regular file";
  else if (S_ISSOCK(Info.st_mode))
    Why = "a socket, not a regular file";
  else if (S_ISCHR(Info.st_mode) || S_ISBLK(Info.st_mode))
    Why = "a device, not a regular file";
  else if (!S_ISREG(Info.st_mode))
    Why = "not a regular file";
  if (!Why.empty()) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file " + Quoted(FileName) + ": " + Why);
  }
  (void)::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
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

// The temporary files of the saves in progress, so that a program stopped by a signal can
// remove them. Never destroyed: a save on another thread may outlive static destruction.
struct TPending {
  std::mutex Lock;
  std::set<std::string> Names;
  bool Stopped = false;
};

TPending& Pending() {
  static TPending* const P = new TPending;
  return *P;
}

// Name cut to at most Most bytes, never inside a UTF-8 sequence.
std::string Cut(const std::string& Name, std::size_t Most) {
  if (Name.size() <= Most) return Name;
  std::size_t End = Most;
  while (End > 0 && (static_cast<unsigned char>(Name[End]) & 0xC0) == 0x80)
    --End;
  return Name.substr(0, End);
}

// Path with every symbolic link of its last part followed, a dangling one too: the file a
// save writes. False (Error set) for a loop.
bool ResolveLinks(std::filesystem::path& Path, int& Error) {
  for (int Hops = 0;; ++Hops) {
    struct stat Info;
    if (::lstat(Path.c_str(), &Info) != 0 || !S_ISLNK(Info.st_mode)) return true;
    if (Hops == 40) {
      Error = ELOOP;
      return false;
    }
    std::error_code Failure;
    const std::filesystem::path To = std::filesystem::read_symlink(Path, Failure);
    if (Failure) {
      Error = Failure.value();
      return false;
    }
    Path = To.is_absolute() ? To : Path.parent_path() / To;
  }
}

}  // namespace

void TReplacingFile::SetWriteCall(TWriteCall Call) noexcept {
  GWriteCall.store(Call != nullptr ? Call : &SystemWrite);
}

void RemoveTemporaryFiles() noexcept {
  TPending& P = Pending();
  const std::lock_guard Lock(P.Lock);
  P.Stopped = true;
  for (const std::string& Name : P.Names)
    (void)::unlink(Name.c_str());
  P.Names.clear();
}

TReplacingFile::TReplacingFile(const std::filesystem::path& Target, bool FollowLinks)
    : FDisplay(Target), FTarget(Target) {
  int Error = 0;
  if (FollowLinks && !ResolveLinks(FTarget, Error))
    throw EFCreateError("Cannot create file " + Quoted(Target) + ": " + Reason(Error));
  // An existing file is opened as a plain write would open it (without waiting for a pipe's
  // reader), so that one the saver may not write is refused as that write would be.
  FOld = ::open(FTarget.c_str(),
                O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (FollowLinks ? 0 : O_NOFOLLOW));
  struct stat Old {};
  if (FOld < 0) {
    Error = errno;
    if (Error == EISDIR)
      throw EFCreateError("Cannot create file " + Quoted(Target) + ": " + Reason(EISDIR));
    if (Error == ELOOP && !FollowLinks)
      throw EFCreateError("Cannot write file " + Quoted(Target) +
                          ": it is a symbolic link, which is not followed here");
    if (Error != ENOENT)
      throw EFCreateError("Cannot write file " + Quoted(Target) + ": " + Reason(Error));
  } else if (::fstat(FOld, &Old) != 0 || !S_ISREG(Old.st_mode) ||
             (!FollowLinks && Old.st_nlink > 1)) {
    Error = S_ISREG(Old.st_mode) ? errno : 0;
    const bool Linked = S_ISREG(Old.st_mode) && Old.st_nlink > 1;
    ::close(FOld);
    FOld = -1;
    throw EFCreateError("Cannot write file " + Quoted(Target) + ": " +
                        (Linked       ? "it has other names (hard links), which are not "
                                        "written through here"
                         : Error != 0 ? Reason(Error)
                                      : "not a regular file"));
  } else {
    (void)::fcntl(FOld, F_SETFL, ::fcntl(FOld, F_GETFL) & ~O_NONBLOCK);
    FOldMode = Old.st_mode;
  }
  const bool Replaces = FOld >= 0;
  // Another name of the file would keep the old picture after a rename: the new one is
  // copied into the file instead, once it is complete.
  FWay = Replaces && Old.st_nlink > 1 ? TWay::CopyBack : TWay::Rename;
  Error = MakeTemporary(Replaces ? 0600 : 0666);
  if (FTemp < 0) {
    if (!Replaces || (Error != EACCES && Error != EPERM)) {
      if (FOld >= 0) ::close(FOld);
      FOld = -1;
      throw EFCreateError("Cannot create file " + Quoted(Target) + ": " + Reason(Error));
    }
    // The folder takes no new file, but the file itself may be written.
    FWay = TWay::InPlace;
    return;
  }
  if (FWay == TWay::Rename && Replaces) {
    // The new file takes the old one's owner and group where the saver may give them;
    // where it may not, the old file keeps them by taking the new picture in place.
    struct stat New {};
    const bool Same =
        ::fstat(FTemp, &New) == 0 && New.st_uid == Old.st_uid && New.st_gid == Old.st_gid;
    if (!Same && ::fchown(FTemp, Old.st_uid, Old.st_gid) != 0) FWay = TWay::CopyBack;
  }
  if (FWay == TWay::Rename && Replaces) {
    // The permissions stay, the set-user-ID and set-group-ID bits excepted: a picture is
    // no program.
    (void)::fchmod(FTemp, Old.st_mode & 01777);
    ::close(FOld);
    FOld = -1;
  }
}

int TReplacingFile::MakeTemporary(unsigned Mode) {
  const std::filesystem::path Folder = FTarget.has_parent_path() ? FTarget.parent_path() : ".";
  long Most = ::pathconf(Folder.c_str(), _PC_NAME_MAX);
  if (Most <= 0) Most = NAME_MAX;
  // ".NAME.<16 hex digits>.tmp", NAME cut so that the whole fits the folder's longest name.
  constexpr std::size_t Tail = 1 + 16 + 4;
  const std::size_t Room =
      static_cast<std::size_t>(Most) > Tail + 2 ? static_cast<std::size_t>(Most) - Tail - 1 : 1;
  // Built in two steps: GCC 12 at -O3 takes "." + a string for an overlapping copy.
  std::string Stem = ".";
  Stem += Cut(FTarget.filename().string(), Room);
  std::random_device Seed;
  std::mt19937_64 Random((std::uint64_t{Seed()} << 32) ^ Seed() ^
                         static_cast<std::uint64_t>(::getpid()));
  TPending& P = Pending();
  // Made and noted under the lock, so that a program stopping removes every one of them.
  const std::lock_guard Lock(P.Lock);
  if (P.Stopped) return ECANCELED;
  int Error = 0;
  for (int Attempt = 0; Attempt < 64; ++Attempt) {
    char Hex[24];
    std::snprintf(Hex, sizeof Hex, ".%016llx.tmp", static_cast<unsigned long long>(Random()));
    const std::filesystem::path Name = Folder / (Stem + Hex);
    FTemp = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(Mode));
    if (FTemp >= 0) {
      FTemporary = Name;
      P.Names.insert(Name.string());
      return 0;
    }
    Error = errno;
    if (Error != EEXIST) break;
  }
  return Error;
}

void TReplacingFile::DropTemporary() noexcept {
  if (FTemp >= 0) ::close(FTemp);
  FTemp = -1;
  if (FTemporary.empty()) return;
  TPending& P = Pending();
  const std::lock_guard Lock(P.Lock);
  (void)::unlink(FTemporary.c_str());
  P.Names.erase(FTemporary.string());
  FTemporary.clear();
}

TReplacingFile::~TReplacingFile() {
  DropTemporary();
  if (FOld >= 0) ::close(FOld);
}

void TReplacingFile::Fail(int Error) const {
  std::string Message = "Cannot write file " + Quoted(FDisplay) + ": " + Reason(Error);
  if (FTouched)
    Message += FWay == TWay::InPlace
                   ? " (it was being written in place, as its folder takes no new file, and may "
                     "now be incomplete)"
                   : " (it was being written in place, to keep its other names or its owner, "
                     "and may now be incomplete)";
  throw EWriteError(Message);
}

void TReplacingFile::WriteTo(int Handle, const void* From, std::size_t Count) const {
  constexpr std::size_t Most = std::size_t{1} << 30;
  const auto* In = static_cast<const std::uint8_t*>(From);
  const TWriteCall Call = GWriteCall.load();
  while (Count > 0) {
    const long Done = Call(Handle, In, std::min(Count, Most));
    if (Done < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (Done == 0) Fail(ENOSPC);
    In += Done;
    Count -= static_cast<std::size_t>(Done);
  }
}

void TReplacingFile::WriteAll(const void* From, std::size_t Count) {
  if (FWay == TWay::InPlace && !FTouched) {
    FTouched = true;
    if (::ftruncate(FOld, 0) != 0) Fail(errno);
  }
  WriteTo(FWay == TWay::InPlace ? FOld : FTemp, From, Count);
  FWritten += Count;
}

void TReplacingFile::Commit() {
  Flush();
  if (FWay == TWay::Rename) {
    if (::fsync(FTemp) != 0) Fail(errno);
    const int Handle = FTemp;
    FTemp = -1;
    if (::close(Handle) != 0) {
      const int Error = errno;
      DropTemporary();
      Fail(Error);
    }
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
      const int Error = errno;
      DropTemporary();
      Fail(Error);
    }
    {
      TPending& P = Pending();
      const std::lock_guard Lock(P.Lock);
      P.Names.erase(FTemporary.string());
      FTemporary.clear();
    }
    // The rename itself reaches the disk with the folder.
    const std::filesystem::path Folder = FTarget.has_parent_path() ? FTarget.parent_path() : ".";
    const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir >= 0) {
      (void)::fsync(Dir);
      ::close(Dir);
    }
    return;
  }
  if (FWay == TWay::CopyBack) {
    // The complete picture, from the temporary file into the old one.
    if (::lseek(FTemp, 0, SEEK_SET) != 0 || ::lseek(FOld, 0, SEEK_SET) != 0) Fail(errno);
    const std::size_t Piece = std::size_t{1} << 20;
    const std::unique_ptr<std::uint8_t[]> Buffer(new std::uint8_t[Piece]);
    FTouched = true;
    for (std::uint64_t Left = FWritten; Left > 0;) {
      const ssize_t Got = ::read(FTemp, Buffer.get(),
                                 static_cast<std::size_t>(std::min<std::uint64_t>(Left, Piece)));
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0) Fail(Got < 0 ? errno : EIO);
      WriteTo(FOld, Buffer.get(), static_cast<std::size_t>(Got));
      Left -= static_cast<std::uint64_t>(Got);
    }
    if (::ftruncate(FOld, static_cast<off_t>(FWritten)) != 0) Fail(errno);
  } else if (!FTouched) {
    FTouched = true;
    if (::ftruncate(FOld, 0) != 0) Fail(errno);
  }
  // Written in place, the set-ID bits go as they would with a new file (the system clears
  // them on a write only for a saver who is not the superuser).
  if ((FOldMode & 06000) != 0) (void)::fchmod(FOld, FOldMode & 01777);
  if (::fsync(FOld) != 0) Fail(errno);
  const int Handle = FOld;
  FOld = -1;
  if (::close(Handle) != 0) Fail(errno);
  DropTemporary();
}

}  // namespace platform
