// What a save does with each kind of file it replaces: links, hard links, owners, set-ID
// bits, long names, and files or folders the saver may not write (as another user, where
// the tests may switch to one).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/pictures/PendingSaves.h"
#include "platform/pictures/ReplacingFile.h"
#include "support/Pictures.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

TBytes ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& Path, const std::string& Text) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
}

struct stat StatOf(const fs::path& Path) {
  struct stat S {};
  EXPECT_EQ(::lstat(Path.c_str(), &S), 0) << Path;
  return S;
}

class TScratch {
 public:
  TScratch() {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("vistrel-save-" + std::string(Info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    ::chmod(FDir.c_str(), 0755);  // another user passes through
  }
  ~TScratch() {
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }
  const fs::path& Dir() const { return FDir; }
  std::vector<std::string> Names(const fs::path& Sub = {}) const {
    std::vector<std::string> N;
    for (const auto& E : fs::directory_iterator(FDir / Sub))
      N.push_back(E.path().filename().string());
    std::sort(N.begin(), N.end());
    return N;
  }

 private:
  fs::path FDir;
};

const TBitmap& Picture() {
  static TBitmap* const B = [] {
    auto* P = new TBitmap;
    P->SetSize(4, 3);
    testing_support::FillPattern(*P);
    return P;
  }();
  return *B;
}

// Whether Path holds Picture().
bool HoldsThePicture(const fs::path& Path) {
  TBitmap B;
  try {
    B.LoadFromFile(Path);
  } catch (const Exception&) {
    return false;
  }
  return testing_support::PixelsOf(B) == testing_support::PixelsOf(Picture());
}

// What a save of Picture() to Path raises: "" when it saves.
std::string SaveRefusal(const fs::path& Path) {
  try {
    Picture().SaveToFile(Path);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// Body run as user nobody (group nogroup), in a child process; its result ("" for success,
// or what went wrong) comes back through a pipe. Empty optional: the tests cannot switch.
std::optional<std::string> AsNobody(const std::function<std::string()>& Body) {
  if (::geteuid() != 0) return std::nullopt;
  int Pipe[2];
  if (::pipe(Pipe) != 0) return std::nullopt;
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::close(Pipe[0]);
    const gid_t Groups[] = {NoGroup};
    std::string Result;
    if (::setgroups(1, Groups) != 0 || ::setgid(NoGroup) != 0 || ::setuid(Nobody) != 0)
      Result = std::string("cannot switch user: ") + std::strerror(errno);
    else
      Result = Body();
    (void)!::write(Pipe[1], Result.data(), Result.size());
    ::_exit(0);
  }
  ::close(Pipe[1]);
  std::string Result;
  char Buffer[512];
  for (ssize_t Got; (Got = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
    Result.append(Buffer, static_cast<std::size_t>(Got));
  ::close(Pipe[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status)) return "the child process died";
  return Result;
}

#define SKIP_UNLESS_SWITCHED(Result)                                      \
  if (!(Result))                                                          \
  GTEST_SKIP() << "the tests run as a user who cannot switch to another " \
                  "(they need root): the other-user cases are not run"

// A link is followed to the file it names, through a chain, to a file not yet made too;
// the links stay links.
TEST(SavePolicy, LinksAreFollowedAndStay) {
  TScratch S;
  const fs::path Real = S.Dir() / "real.bmp";
  WriteAll(Real, "old");
  fs::create_symlink("real.bmp", S.Dir() / "link.bmp");
  fs::create_symlink("link.bmp", S.Dir() / "chain.bmp");
  fs::create_directory(S.Dir() / "sub");
  fs::create_symlink("sub/later.bmp", S.Dir() / "dangling.bmp");
  for (const char* Name : {"link.bmp", "chain.bmp", "dangling.bmp"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(SaveRefusal(S.Dir() / Name), "");
    EXPECT_TRUE(fs::is_symlink(S.Dir() / Name));
  }
  EXPECT_TRUE(HoldsThePicture(Real));
  EXPECT_TRUE(HoldsThePicture(S.Dir() / "sub" / "later.bmp"));
  EXPECT_EQ(S.Names(),
            (std::vector<std::string>{"chain.bmp", "dangling.bmp", "link.bmp", "real.bmp", "sub"}));
  EXPECT_EQ(S.Names("sub"), std::vector<std::string>{"later.bmp"});
  fs::create_symlink("loop.bmp", S.Dir() / "loop.bmp");
  EXPECT_EQ(SaveRefusal(S.Dir() / "loop.bmp"), "Cannot create file \"" +
                                                   (S.Dir() / "loop.bmp").string() +
                                                   "\": Too many levels of symbolic links");
}

// Told not to follow links, a save refuses a symbolic link (dangling or not) and a file
// with other hard links, and leaves them as they were.
TEST(SavePolicy, ASaveThatFollowsNoLinkRefusesThem) {
  TScratch S;
  const fs::path Real = S.Dir() / "real.bmp";
  WriteAll(Real, "old");
  fs::create_symlink("real.bmp", S.Dir() / "link.bmp");
  fs::create_symlink("none.bmp", S.Dir() / "dangling.bmp");
  fs::create_hard_link(Real, S.Dir() / "hard.bmp");
  const struct {
    const char* Name;
    const char* Why;
  } Cases[] = {{"link.bmp", "it is a symbolic link, which is not followed here"},
               {"dangling.bmp", "it is a symbolic link, which is not followed here"},
               {"hard.bmp", "it has other names (hard links), which are not written through here"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Path = S.Dir() / C.Name;
    try {
      Picture().SaveToFile(Path, false);
      ADD_FAILURE() << "saved";
    } catch (const EFCreateError& E) {
      EXPECT_EQ(E.Message(), "Cannot write file \"" + Path.string() + "\": " + C.Why);
    }
  }
  EXPECT_EQ(ReadAll(Real), (TBytes{'o', 'l', 'd'}));
  EXPECT_TRUE(fs::is_symlink(S.Dir() / "link.bmp"));
  EXPECT_EQ(S.Names(),
            (std::vector<std::string>{"dangling.bmp", "hard.bmp", "link.bmp", "real.bmp"}));
  // A lone file, or none, is saved as ever.
  fs::remove(S.Dir() / "hard.bmp");
  Picture().SaveToFile(Real, false);
  Picture().SaveToFile(S.Dir() / "new.bmp", false);
  EXPECT_TRUE(HoldsThePicture(Real));
  EXPECT_TRUE(HoldsThePicture(S.Dir() / "new.bmp"));
}

// The write call fails on its first use.
long FailingWrite(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// A file with another name keeps it: the save writes the picture into the same file. A
// failure before the picture is complete leaves both names with the old bytes.
TEST(SavePolicy, HardLinksAreKept) {
  TScratch S;
  const fs::path A = S.Dir() / "a.bmp", B = S.Dir() / "b.bmp";
  WriteAll(A, "old");
  fs::create_hard_link(A, B);
  TReplacingFile::SetWriteCall(&FailingWrite);
  const std::string Refusal = SaveRefusal(A);
  TReplacingFile::SetWriteCall(nullptr);
  EXPECT_EQ(Refusal, "Cannot write file \"" + A.string() + "\": No space left on device");
  EXPECT_EQ(ReadAll(B), (TBytes{'o', 'l', 'd'}));
  EXPECT_EQ(S.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
  const ino_t Inode = StatOf(A).st_ino;
  EXPECT_EQ(SaveRefusal(A), "");
  EXPECT_EQ(StatOf(A).st_ino, Inode);
  EXPECT_EQ(StatOf(A).st_nlink, 2u);
  EXPECT_TRUE(HoldsThePicture(B));
  EXPECT_EQ(S.Names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// The file a failing write call refuses: the target's, by its inode; every other write lands.
ino_t GRefusedInode = 0;
long FailingIntoTheTarget(int Handle, const void* From, std::size_t Count) {
  struct stat Of {};
  if (::fstat(Handle, &Of) == 0 && Of.st_ino == GRefusedInode) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(Handle, From, Count);
}

// A failure while the complete new picture is copied into a file with other names leaves that
// file incomplete: the new picture's file, then the only complete copy, stays and is named.
TEST(SavePolicy, AFailedCopyIntoALinkedFileKeepsTheCompletePicture) {
  TScratch S;
  const fs::path A = S.Dir() / "a.bmp", B = S.Dir() / "b.bmp";
  WriteAll(A, "old");
  fs::create_hard_link(A, B);
  GRefusedInode = StatOf(A).st_ino;
  TReplacingFile::SetWriteCall(&FailingIntoTheTarget);
  const std::string Refusal = SaveRefusal(A);
  TReplacingFile::SetWriteCall(nullptr);
  const std::vector<std::string> Names = S.Names();
  ASSERT_EQ(Names.size(), 3u);
  const std::string Kept = Names[0];
  EXPECT_TRUE(Kept.starts_with(".a.bmp.") && Kept.ends_with(".tmp")) << Kept;
  EXPECT_EQ(Refusal, "Cannot write file \"" + A.string() +
                         "\": No space left on device (it was being written in place, to keep "
                         "its other names or its owner, and may now be incomplete; the whole new "
                         "picture is kept in \"" +
                         (S.Dir() / Kept).string() + "\")");
  EXPECT_TRUE(HoldsThePicture(S.Dir() / Kept));
}

// Permissions, owner and group stay; the set-user-ID and set-group-ID bits never do, by a
// rename or in place.
TEST(SavePolicy, OwnerAndPermissionsStaySetIdBitsGo) {
  TScratch S;
  const fs::path Lone = S.Dir() / "lone.bmp", Linked = S.Dir() / "linked.bmp";
  for (const fs::path& P : {Lone, Linked}) {
    WriteAll(P, "old");
    ASSERT_EQ(::chmod(P.c_str(), 06750), 0);
  }
  fs::create_hard_link(Linked, S.Dir() / "other.bmp");
  const bool Root = ::geteuid() == 0;
  if (Root) {
    ASSERT_EQ(::chown(Lone.c_str(), Nobody, NoGroup), 0);
  }
  for (const fs::path& P : {Lone, Linked}) {
    SCOPED_TRACE(P.filename().string());
    EXPECT_EQ(SaveRefusal(P), "");
    const struct stat After = StatOf(P);
    EXPECT_EQ(After.st_mode & 07777, 0750u);
    if (Root && P == Lone) {
      EXPECT_EQ(After.st_uid, Nobody);
      EXPECT_EQ(After.st_gid, NoGroup);
    }
    EXPECT_TRUE(HoldsThePicture(P));
  }
}

// Every name the folder takes can be saved to: the temporary name is cut to fit.
TEST(SavePolicy, TheLongestNameSaves) {
  TScratch S;
  const long Most = ::pathconf(S.Dir().c_str(), _PC_NAME_MAX);
  ASSERT_GT(Most, 4);
  const fs::path Path = S.Dir() / (std::string(static_cast<std::size_t>(Most) - 4, 'n') + ".png");
  EXPECT_EQ(SaveRefusal(Path), "");
  EXPECT_TRUE(HoldsThePicture(Path));
  EXPECT_EQ(S.Names(), std::vector<std::string>{Path.filename().string()});
  // Names of several bytes a character are cut between characters.
  std::string Wide;
  while (Wide.size() + 2 + 4 <= static_cast<std::size_t>(Most))
    Wide += "\xC3\xA9";
  EXPECT_EQ(SaveRefusal(S.Dir() / (Wide + ".bmp")), "");
}

// Another user: a file the user may not write is refused, as a plain write would be; a
// writable file in a folder the user may not write is written in place; a file of another
// owner in a folder the user may write keeps its owner and group.
TEST(SavePolicy, AsAnotherUserTheFilesOwnRightsDecide) {
  TScratch S;
  const fs::path Open = S.Dir() / "open", Closed = S.Dir() / "closed";
  fs::create_directory(Open);
  fs::create_directory(Closed);
  const fs::path ReadOnly = Open / "read-only.bmp", Writable = Closed / "writable.bmp",
                 Shared = Open / "shared.bmp";
  for (const fs::path& P : {ReadOnly, Writable, Shared})
    WriteAll(P, "old");
  std::optional<std::string> Result;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(Open.c_str(), 0, NoGroup), 0);
    ASSERT_EQ(::chmod(Open.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(Closed.c_str(), 0755), 0);
    ASSERT_EQ(::chown(ReadOnly.c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chmod(ReadOnly.c_str(), 0444), 0);
    ASSERT_EQ(::chown(Writable.c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chown(Shared.c_str(), 0, NoGroup), 0);
    ASSERT_EQ(::chmod(Shared.c_str(), 0664), 0);
  }
  const ino_t WritableInode = StatOf(Writable).st_ino, SharedInode = StatOf(Shared).st_ino;
  Result = AsNobody([&]() -> std::string {
    std::string Faults;
    const std::string Refused = SaveRefusal(ReadOnly);
    if (Refused != "Cannot write file \"" + ReadOnly.string() + "\": Permission denied")
      Faults += "read-only: " + Refused + "; ";
    if (const std::string R = SaveRefusal(Writable); !R.empty())
      Faults += "in a closed folder: " + R + "; ";
    if (const std::string R = SaveRefusal(Shared); !R.empty())
      Faults += "another's file: " + R + "; ";
    return Faults;
  });
  SKIP_UNLESS_SWITCHED(Result);
  EXPECT_EQ(*Result, "");
  EXPECT_EQ(ReadAll(ReadOnly), (TBytes{'o', 'l', 'd'}));
  EXPECT_TRUE(HoldsThePicture(Writable));
  EXPECT_EQ(StatOf(Writable).st_ino, WritableInode);
  EXPECT_TRUE(HoldsThePicture(Shared));
  const struct stat After = StatOf(Shared);
  EXPECT_EQ(After.st_ino, SharedInode);
  EXPECT_EQ(After.st_uid, 0u);
  EXPECT_EQ(After.st_gid, NoGroup);
  EXPECT_EQ(S.Names("open"), (std::vector<std::string>{"read-only.bmp", "shared.bmp"}));
  EXPECT_EQ(S.Names("closed"), std::vector<std::string>{"writable.bmp"});
}

// A failure part way through a save in place says what it may have cost.
TEST(SavePolicy, AFailedSaveInPlaceSaysTheFileMayBeIncomplete) {
  TScratch S;
  const fs::path Closed = S.Dir() / "closed";
  fs::create_directory(Closed);
  const fs::path Writable = Closed / "writable.bmp";
  WriteAll(Writable, "old");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(Closed.c_str(), 0755), 0);
    ASSERT_EQ(::chown(Writable.c_str(), Nobody, NoGroup), 0);
  }
  const std::optional<std::string> Result = AsNobody([&]() -> std::string {
    TReplacingFile::SetWriteCall(&FailingWrite);
    const std::string R = SaveRefusal(Writable);
    TReplacingFile::SetWriteCall(nullptr);
    return R;
  });
  SKIP_UNLESS_SWITCHED(Result);
  EXPECT_EQ(*Result, "Cannot write file \"" + Writable.string() +
                         "\": No space left on device (it was being written in place, as its "
                         "folder takes no new file, and may now be incomplete)");
}

// A program stopped by a signal while a save copies its new picture into a file with other
// names (the target then half rewritten) keeps the temporary file, the only complete copy, and
// names it; stopped before the copy begins, it leaves the file as it was. Each case stops the
// registry for good, so it runs in a child process.
namespace stopped {

fs::path GTarget;
TBytes GPicture;

fs::path TemporaryBeside(const fs::path& Target) {
  for (const auto& E : fs::directory_iterator(Target.parent_path()))
    if (E.path().filename().string().starts_with("." + Target.filename().string() + "."))
      return E.path();
  return {};
}

void Report(const std::string& Temporary, const std::string& Target) {
  std::fprintf(stderr, "kept %s for %s\n", fs::path(Temporary).filename().c_str(),
               fs::path(Target).filename().c_str());
}

// The first piece of the copy lands; then the signal comes, and the program ends as the
// signal's path ends it.
long StopAfterFirstPiece(int Handle, const void* From, std::size_t Count) {
  const long Done = ::write(Handle, From, Count);
  RemoveTemporaryFiles(&Report);
  const fs::path Kept = TemporaryBeside(GTarget);
  const bool Whole = !Kept.empty() && ReadAll(Kept) == GPicture;
  const bool Half = ReadAll(GTarget) != GPicture;
  std::fprintf(stderr, "whole copy kept: %d, target half written: %d\n", Whole, Half);
  std::fflush(stderr);
  ::_exit(Whole && Half ? 0 : 1);
  return Done;
}

// The child's part: the save, stopped by the write call after its first piece.
[[noreturn]] void SaveStoppedDuringTheCopy() {
  TReplacingFile File(GTarget);
  File.Write(GPicture.data(), GPicture.size());
  File.Flush();
  TReplacingFile::SetWriteCall(&StopAfterFirstPiece);
  File.Commit();
  std::fprintf(stderr, "the copy never wrote\n");
  ::_exit(2);
}

// The child's part: the stop, then the save's copy.
[[noreturn]] void SaveStoppedBeforeTheCopy(const fs::path& A, const fs::path& B) {
  TReplacingFile File(A);
  File.Write("new picture", 11);
  File.Flush();
  RemoveTemporaryFiles();
  std::string Refusal;
  try {
    File.Commit();
  } catch (const EWriteError& E) {
    Refusal = E.Message();
  }
  const bool Old = ReadAll(A) == TBytes{'o', 'l', 'd'} && ReadAll(B) == ReadAll(A);
  std::size_t Files = 0;
  for ([[maybe_unused]] const auto& E : fs::directory_iterator(A.parent_path()))
    ++Files;
  std::fprintf(stderr, "%s; old: %d; files: %zu\n", Refusal.c_str(), Old, Files);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace stopped

TEST(SavePolicyDeathTest, AStopDuringTheCopyIntoALinkedFileKeepsTheCompletePicture) {
  TScratch S;
  stopped::GTarget = S.Dir() / "a.png";
  WriteAll(stopped::GTarget, "old");
  fs::create_hard_link(stopped::GTarget, S.Dir() / "b.png");
  // Several pieces of the copy.
  stopped::GPicture.resize((std::size_t{3} << 20) + 5);
  for (std::size_t I = 0; I < stopped::GPicture.size(); ++I)
    stopped::GPicture[I] = static_cast<std::uint8_t>(I * 7 + I / 251);
  EXPECT_EXIT(stopped::SaveStoppedDuringTheCopy(), ::testing::ExitedWithCode(0),
              "kept \\.a\\.png\\.[0-9a-f]+\\.tmp for a\\.png\n"
              "whole copy kept: 1, target half written: 1");
}

TEST(SavePolicyDeathTest, AStopBeforeTheCopyLeavesTheLinkedFileAsItWas) {
  TScratch S;
  const fs::path A = S.Dir() / "a.png", B = S.Dir() / "b.png";
  WriteAll(A, "old");
  fs::create_hard_link(A, B);
  EXPECT_EXIT(stopped::SaveStoppedBeforeTheCopy(A, B), ::testing::ExitedWithCode(0),
              "Cannot write file \".*a\\.png\": Operation canceled; old: 1; files: 2");
}

}  // namespace
}  // namespace platform
