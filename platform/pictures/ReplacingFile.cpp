#include "platform/pictures/ReplacingFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/pictures/FileMessages.h"
#include "platform/pictures/PendingSaves.h"

namespace platform {

using detail::Quoted;
using detail::Reason;

namespace {

long SystemWrite(int Handle, const void* From, std::size_t Count) {
  return ::write(Handle, From, Count);
}

std::atomic<TReplacingFile::TWriteCall> GWriteCall{&SystemWrite};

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
  try {
    Error = MakeTemporary(Replaces ? 0600 : 0666);
  } catch (...) {
    // Nothing was made; the old file's handle would outlive this unfinished object.
    if (FOld >= 0) ::close(FOld);
    FOld = -1;
    throw;
  }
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
  TPendingSaves& P = PendingSaves();
  // Made and noted under the lock, so that a program stopping removes every one of them.
  const std::lock_guard Lock(P.Lock);
  if (P.Stopped) return ECANCELED;
  int Error = 0;
  for (int Attempt = 0; Attempt < 64; ++Attempt) {
    char Hex[24];
    std::snprintf(Hex, sizeof Hex, ".%016llx.tmp", static_cast<unsigned long long>(Random()));
    std::filesystem::path Name = Folder / (Stem + Hex);
    // Noted before it is made: a note that cannot be made then leaves no file behind.
    const auto [Noted, New] = P.Names.emplace(Name.native(), std::string());
    FTemp = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(Mode));
    if (FTemp >= 0) {
      FTemporary = std::move(Name);
      return 0;
    }
    Error = errno;
    if (New) P.Names.erase(Noted);
    if (Error != EEXIST) break;
  }
  return Error;
}

void TReplacingFile::DropTemporary() noexcept {
  if (FTemp >= 0) ::close(FTemp);
  FTemp = -1;
  if (FTemporary.empty()) return;
  TPendingSaves& P = PendingSaves();
  const std::lock_guard Lock(P.Lock);
  const auto It = P.Names.find(FTemporary.native());
  // A program stopping while the file was copied into the target has said where it is.
  const bool Kept = FCopying || (P.Stopped && It != P.Names.end() && !It->second.empty());
  if (!Kept) (void)::unlink(FTemporary.c_str());
  if (It != P.Names.end()) P.Names.erase(It);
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
                     "and may now be incomplete" +
                         (FCopying ? "; the whole new picture is kept in " + Quoted(FTemporary)
                                   : std::string()) +
                         ")";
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
    // Made before the rename: once the picture is in place nothing may fail.
    const std::filesystem::path Folder = FTarget.has_parent_path() ? FTarget.parent_path() : ".";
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
      TPendingSaves& P = PendingSaves();
      const std::lock_guard Lock(P.Lock);
      P.Names.erase(FTemporary.native());
      FTemporary.clear();
    }
    // The rename itself reaches the disk with the folder.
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
    {
      // From the first byte copied, the temporary file is the only complete picture: a
      // program stopping now keeps it. One that has already stopped has removed it, and the
      // target keeps its old picture.
      TPendingSaves& P = PendingSaves();
      const std::lock_guard Lock(P.Lock);
      if (P.Stopped) Fail(ECANCELED);
      const auto It = P.Names.find(FTemporary.native());
      if (It != P.Names.end()) It->second = FDisplay.string();
    }
    // Target is being overwritten: from here a failure keeps the temporary file.
    FCopying = true;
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
  FCopying = false;
  DropTemporary();
}

}  // namespace platform
