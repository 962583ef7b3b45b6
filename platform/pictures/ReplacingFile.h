// The file that a save writes beside its target and renames over it once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/pictures/ByteStreams.h"

namespace platform {

// The file a save replaces, Target, written so that a failure costs as little as it can:
//
// - A symbolic link is followed to the file it names (through every link of a chain, a
//   dangling one too: the file is then made where the link points), and the link stays.
// - An existing Target is first opened for writing as a plain write would open it: one the
//   saver may not write (read-only, on a read-only file system) is refused with the system's
//   reason, "Cannot write file "x.png": Permission denied". Only regular files are written.
// - Normally the picture goes to a new file beside Target, ".NAME.<16 hex digits>.tmp" (NAME
//   cut so that the whole fits the folder's longest name), which Commit flushes to the disk
//   and renames over Target. Until then Target is untouched. The new file takes the old one's
//   permissions, owner and group; never its set-user-ID and set-group-ID bits. Extended
//   attributes and access control lists are not copied.
// - A Target with other (hard) links, or one whose owner and group the saver may not give a
//   new file, keeps them all: the picture is written to the new file as above and, once it is
//   complete, copied into Target in place. A failure while copying (a full disk) may leave
//   Target incomplete; the new file, then the only complete picture, is kept, and the
//   message says so and names it.
// - A Target in a folder that takes no new file (the saver may not write the folder) is
//   written in place from the start, so a failure part way leaves it incomplete; the message
//   says so too. Target's set-ID bits are cleared.
// A file not committed is removed when this object goes, except one that a program stopping
// found being copied into Target (RemoveTemporaryFiles, PendingSaves.h).
// Failures raise EFCreateError (the file cannot be made or opened) or EWriteError (it cannot
// be written, flushed or renamed), naming Target as given and the system's reason:
//   Cannot write file "out.png": No space left on device
//
// With FollowLinks false, a Target that is a symbolic link or has other hard links is refused
// instead (EFCreateError): for a program that must never write outside a folder, whatever
// another user puts there meanwhile (a link swapped in after the open is replaced, not
// followed, by the rename).
class TReplacingFile final : public TByteSink {
 public:
  explicit TReplacingFile(const std::filesystem::path& Target, bool FollowLinks = true);
  ~TReplacingFile() override;

  void Commit();

  // For tests: the system's write call, so that a test can make it fail. nullptr restores
  // write(2).
  using TWriteCall = long (*)(int Handle, const void* From, std::size_t Count);
  static void SetWriteCall(TWriteCall Call) noexcept;

 protected:
  void WriteAll(const void* From, std::size_t Count) override;

 private:
  enum class TWay { Rename, CopyBack, InPlace };

  int MakeTemporary(unsigned Mode);
  void DropTemporary() noexcept;
  void WriteTo(int Handle, const void* From, std::size_t Count) const;
  [[noreturn]] void Fail(int Error) const;

  std::filesystem::path FDisplay;  // as the caller named it, for messages
  std::filesystem::path FTarget;   // the links followed
  std::filesystem::path FTemporary;
  int FTemp = -1;  // the new file
  int FOld = -1;   // Target, where it is written in place
  unsigned FOldMode = 0;
  TWay FWay = TWay::Rename;
  bool FTouched = false;  // Target has been written to
  bool FCopying = false;  // the new picture is being copied into Target: keep the temporary
  std::uint64_t FWritten = 0;
};

}  // namespace platform
