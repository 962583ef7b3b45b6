// The byte sources the picture readers pull from and the sinks the writers push to: sized,
// buffered reads and writes over a stream, a block of memory or a file descriptor.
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

// Sees the bytes a source hands out (read or skipped), in order, as they are consumed: a
// reader beside the decoder that takes what it needs from the same bytes.
class TByteWatcher {
 public:
  virtual ~TByteWatcher() = default;
  virtual void Consumed(const std::uint8_t* Bytes, std::size_t Count) = 0;
};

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
  // How many of the next Count bytes there are: Count, or fewer where the source ends first.
  // A source that knows its length answers from it; one that does not (a pipe) reads them
  // ahead and holds them until they are consumed, so that a reader can refuse there, too, a
  // picture that cannot be there before it sets memory aside for it.
  std::uint64_t Ahead(std::uint64_t Count);
  // The next Count bytes, fewer only where the source ends, read ahead and held until they
  // are consumed whether or not the source knows its length: a reader can look over more
  // than a buffer's worth of what comes before it hands the bytes on. The span stays valid
  // until the source is next used.
  std::span<const std::uint8_t> Hold(std::uint64_t Count);

  // Shows every byte consumed from now on to Watcher (nullptr: to none); bytes read ahead
  // into the buffer are shown only once they are consumed.
  void Watch(TByteWatcher* Watcher) noexcept { FWatcher = Watcher; }

  static constexpr std::size_t BufferSize = 1 << 16;

 protected:
  // Bytes read from the underlying source and not yet consumed.
  std::size_t Buffered() const noexcept { return FEnd - FAt; }
  // Up to Count bytes from the underlying source; 0 only at its end.
  virtual std::size_t ReadSome(void* To, std::size_t Count) = 0;
  // What is left of the underlying source, if it knows.
  virtual std::optional<std::uint64_t> Left() const { return std::nullopt; }

 private:
  std::size_t Fill(std::size_t Want);

  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::size_t FSize = BufferSize;  // of FBuffer: larger only after Ahead reached further
  std::size_t FAt = 0, FEnd = 0;
  bool FEnded = false;
  TByteWatcher* FWatcher = nullptr;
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

  // Where the stream can seek, moves it back over the bytes read ahead and not consumed,
  // so that it stands just past what the reader took. Elsewhere it stays further on by what
  // was read ahead: up to a buffer's size, or what a reader held (Ahead, Hold).
  void GiveBack() noexcept;

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override;
  std::optional<std::uint64_t> Left() const override { return FLeft; }

 private:
  std::istream& FStream;
  std::optional<std::uint64_t> FLeft;
};

// A regular file opened for reading; a missing file, a folder or another kind of file (a
// named pipe, a device, a socket: refused at once, never waited on) raises EFOpenError naming
// it and the system's reason or the kind.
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

}  // namespace platform
