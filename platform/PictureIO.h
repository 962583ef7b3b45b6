// The byte sources the picture readers pull from and the sinks the writers push to: sized,
// buffered reads and writes over a stream, a block of memory or a file descriptor, and the
// file that a save writes beside its target and renames over it once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

// Bytes read in pieces of a buffer's size; larger reads go straight to their destination.
// Errors of the underlying stream or file raise EReadError; nothing else leaves.
class TByteSource {
 public:
  TByteSource() = default;
  TByteSource(const TByteSource&) = delete;
  TByteSource& operator=(const TByteSource&) = delete;
  virtual ~TByteSource() = default;

  // Up to Count bytes into To; fewer only where the source ends.
  std::size_t Read(void* To, std::size_t Count);
  // Passes over up to Count bytes; fewer only where the source ends.
  std::uint64_t Skip(std::uint64_t Count);
  // The next bytes without consuming them: up to Count (at most the buffer's size), fewer
  // only where the source ends.
  std::span<const std::uint8_t> Peek(std::size_t Count);
  // Bytes left when the source knows (a block of memory, a regular file), so that a reader
  // can refuse a picture that cannot be there before it sets memory aside for it.
  std::optional<std::uint64_t> Remaining() const;

  static constexpr std::size_t BufferSize = 1 << 16;

 protected:
  // Up to Count bytes from the underlying source; 0 only at its end.
  virtual std::size_t ReadSome(void* To, std::size_t Count) = 0;
  // What is left of the underlying source, if it knows.
  virtual std::optional<std::uint64_t> Left() const { return std::nullopt; }

 private:
  std::size_t Fill(std::size_t Want);

  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::size_t FAt = 0, FEnd = 0;
  bool FEnded = false;
};

// A block of memory, read without copying it into a buffer first.
class TMemorySource final : public TByteSource {
 public:
  explicit TMemorySource(std::span<const std::uint8_t> Bytes) : FBytes(Bytes) {}

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override;
  std::optional<std::uint64_t> Left() const override { return FBytes.size() - FAt; }

 private:
  std::span<const std::uint8_t> FBytes;
  std::size_t FAt = 0;
};

// A stream from its current position; a stream that fails or throws raises EReadError. The
// bytes left are known where the stream can seek (a string or a file stream).
class TStreamSource final : public TByteSource {
 public:
  explicit TStreamSource(std::istream& Stream);

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override;
  std::optional<std::uint64_t> Left() const override { return FLeft; }

 private:
  std::istream& FStream;
  std::optional<std::uint64_t> FLeft;
};

// A file opened for reading; a missing file or a folder raises EFOpenError naming it and
// the system's reason.
class TFileSource final : public TByteSource {
 public:
  explicit TFileSource(const std::filesystem::path& FileName);
  ~TFileSource() override;

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override;
  std::optional<std::uint64_t> Left() const override;

 private:
  std::string FName;
  int FHandle = -1;
  std::optional<std::uint64_t> FLeft;
};

// Bytes written in pieces of a buffer's size; larger writes go straight through. A failed
// write raises EWriteError.
class TByteSink {
 public:
  TByteSink() = default;
  TByteSink(const TByteSink&) = delete;
  TByteSink& operator=(const TByteSink&) = delete;
  virtual ~TByteSink() = default;

  void Write(const void* From, std::size_t Count);
  // Hands what the buffer holds on.
  void Flush();

  static constexpr std::size_t BufferSize = 1 << 18;

 protected:
  // All Count bytes to the underlying sink, or an exception.
  virtual void WriteAll(const void* From, std::size_t Count) = 0;

 private:
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::size_t FUsed = 0;
};

// A stream; one that fails raises EWriteError "Stream write error".
class TStreamSink final : public TByteSink {
 public:
  explicit TStreamSink(std::ostream& Stream) : FStream(Stream) {}

 protected:
  void WriteAll(const void* From, std::size_t Count) override;

 private:
  std::ostream& FStream;
};

// A new file beside Target (same folder), which Commit flushes to the disk and renames over
// Target. Until Commit succeeds Target is untouched; a file not committed is removed when
// this object goes. Failures raise EFCreateError (the file cannot be made) or EWriteError
// (it cannot be written, flushed or renamed), naming Target and the system's reason:
// Cannot write file "out.png": No space left on device
class TReplacingFile final : public TByteSink {
 public:
  explicit TReplacingFile(const std::filesystem::path& Target);
  ~TReplacingFile() override;

  void Commit();

  // For tests: the system's write call, so that a test can make it fail. nullptr restores
  // write(2).
  using TWriteCall = long (*)(int Handle, const void* From, std::size_t Count);
  static void SetWriteCall(TWriteCall Call) noexcept;

 protected:
  void WriteAll(const void* From, std::size_t Count) override;

 private:
  [[noreturn]] void Fail(int Error) const;

  std::filesystem::path FDisplay;  // as the caller named it, for messages
  std::filesystem::path FTarget, FTemporary;
  int FHandle = -1;
};

}  // namespace platform
