// libjpeg reports errors through its error manager, whose exit here is a longjmp. Each call
// into it that may fail runs in a small function below holding the setjmp frame and no C++
// object with a destructor; the source and destination managers, which run our C++ code,
// catch everything it throws and hand the failure back through the same jump.
//
// Damaged data, one rule: a file is read when every coefficient of every scan it holds is
// there. libjpeg's warnings that say data was lost or misread ("Corrupt JPEG data: premature
// end of data segment", a bad Huffman or arithmetic code, a restart marker out of place, a
// scan's parameters out of order) refuse the file with the warning's text, where the library
// would go on and fill the rest with grey. Warnings that lose nothing are passed over, as
// libjpeg's own programs pass them: stray bytes between markers (some editors and cameras
// write them), an unknown JFIF revision, an Adobe transform code. A file that ends early is
// given the end-of-image marker it lacks, as libjpeg's own source managers do; a
// Huffman-coded one is then read if its scans reached every component and, in a progressive
// file, every coefficient in full, since the Huffman decoder warns when it needs a bit that is
// not there. Arithmetic-coded data carries no such sign (its decoder reads zeros past the end
// of a scan by design, and its encoder leaves trailing zeros out), so an arithmetic-coded
// file must end with its end-of-image marker (ArithmeticNeedsItsEnd).
//
// Work and memory, named rules checked before the work and the memory they bound:
// - EveryBlockNeedsABit: a Huffman-coded block's DC difference takes at least a one-bit code,
//   so a file too short to give each block of each component a bit is refused as truncated
//   before anything is set aside.
// - SparseArithmeticData: arithmetic-coded data can describe a blank picture of any size in
//   a hundred bytes; beyond ArithmeticFreeBlocks blocks, a file must hold a byte for every
//   ArithmeticBlocksPerByte blocks (a photograph holds several bytes a block).
// - WorkOfTheScans: the scans together may visit each block WorkPerBlock times, and
//   WorkPerCodedByte times more for each byte of the file, with a margin of WorkMargin visits
//   for any picture. The encoders' own progressions visit each block 4 to 8 times; a file of
//   many more scans (84 scans of single coefficients visit each block 29 times) is a
//   photograph, whose byte or more a block pays for them where the margin does not. A
//   megabyte of empty scans could otherwise describe minutes of decoding: each scan of a
//   large picture is a pass over its coefficients in memory, and at the largest picture these
//   bounds stop such a file within a second. At most MostScans scans. libjpeg sets aside the
//   coefficients of a file it reads whole (progressive, or a component to a scan) before its
//   first scan, which already writes every block, so such a file's scans are weighed ahead,
//   over the scan headers of up to a byte a block of what follows, before libjpeg starts; the
//   count as the scans come stays, for the scans beyond, and refuses what the count ahead
//   would, at the same scan with the same message.
// - LibraryMemory: libjpeg's own memory may not exceed the coefficient buffers of the frame
//   (two bytes a sample, kept whole for a progressive or multi-scan file) plus LibraryMargin.
// The first two need the file's length. From a source that does not know it (a pipe), the
// bytes they ask for, at most a bit for each block, are read ahead before libjpeg starts, so
// that they refuse there as on a file: before the memory, with the same message. For the
// scans weighed ahead a byte a block is read ahead, which libjpeg would read before the first
// row anyway; where that reaches the end of the file they refuse there as on a file, too.
#include "platform/pictures/JpegCodec.h"

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/RowWriting.h"

namespace platform {

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture;
// beyond this many the file is taken for an attack on the time it takes.
constexpr int MostScans = 1000;
constexpr std::uint64_t WorkPerBlock = 8;
constexpr std::uint64_t WorkPerCodedByte = 16;
constexpr std::uint64_t WorkMargin = std::uint64_t{1} << 22;  // a 3 MP picture of 84 scans
constexpr std::uint64_t ArithmeticFreeBlocks = std::uint64_t{1} << 18;
constexpr std::uint64_t ArithmeticBlocksPerByte = 64;
constexpr std::uint64_t LibraryMargin = std::uint64_t{32} << 20;

constexpr std::size_t InputBufferSize = 1 << 16;
constexpr std::size_t OutputBufferSize = 1 << 18;

// What the managers share with the code that called libjpeg: the library's structures and
// plain data, apart from the exception, which only the caller's frame touches after a jump.
struct TJpegState {
  jpeg_error_mgr Error{};
  jpeg_progress_mgr Progress{};
  jpeg_source_mgr Input{};
  jpeg_destination_mgr Output{};
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = {};
  bool Truncated = false;
  bool OutOfMemory = false;
  bool TooLarge = false;      // libjpeg's memory would pass its bound
  bool SuppliedEnd = false;   // the file ended before its end-of-image marker
  bool StartedInput = false;  // some bytes have been handed to libjpeg
  bool Arithmetic = false;    // the frame's data is arithmetic-coded
  int LastScan = 0;           // the scan whose blocks Work counts last
  std::uint64_t Work = 0;
  std::uint64_t Blocks = 0;  // of every component, as the frame states them
  // Known to be there from the start of the picture: all of the file where the source knows
  // its length, what was read ahead otherwise.
  std::uint64_t KnownBytes = 0;
  std::uint64_t TakenBytes = 0;    // handed to libjpeg or skipped so far
  unsigned ScannedComponents = 0;  // a bit for each component some scan has covered
  std::exception_ptr Failure;
  TByteSource* Source = nullptr;
  std::size_t Handed = 0;  // bytes of the source's buffer handed to libjpeg, not yet skipped
  TByteSink* Sink = nullptr;
  std::unique_ptr<std::uint8_t[]> Buffer;
};

TJpegState* StateOf(j_common_ptr Info) {
  return static_cast<TJpegState*>(Info->client_data);
}

void OnErrorExit(j_common_ptr Info) {
  TJpegState* S = StateOf(Info);
  if (Info->err->msg_code == JERR_OUT_OF_MEMORY) S->OutOfMemory = true;
  if (Info->err->msg_code == JERR_NO_BACKING_STORE) S->TooLarge = true;
  (*Info->err->format_message)(Info, S->Message);
  std::longjmp(S->Jump, 1);
}

// Warnings that data was lost or misread refuse the file (see the top of this file).
void OnMessage(j_common_ptr Info, int Level) {
  if (Level >= 0) return;  // trace messages
  switch (Info->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      break;
    default:
      return;
  }
  TJpegState* S = StateOf(Info);
  (*Info->err->format_message)(Info, S->Message);
  std::longjmp(S->Jump, 1);
}

void OnOutput(j_common_ptr) {}

// Blocks of the components a scan covers.
std::uint64_t BlocksOfScan(const jpeg_decompress_struct& Info) {
  std::uint64_t Blocks = 0;
  for (int K = 0; K < Info.comps_in_scan && K < MAX_COMPS_IN_SCAN; ++K)
    if (const jpeg_component_info* C = Info.cur_comp_info[K])
      Blocks += std::uint64_t{C->width_in_blocks} * C->height_in_blocks;
  return Blocks;
}

// The bytes of the file as far as known: all of it where the source knows its length, what
// has been read so far otherwise (a bound that lags a piece behind).
std::uint64_t BytesOf(const TJpegState& S) {
  return std::max(S.KnownBytes, S.TakenBytes);
}

// WorkOfTheScans.
std::uint64_t MostWork(const TJpegState& S) {
  return S.Blocks * WorkPerBlock + BytesOf(S) * WorkPerCodedByte + WorkMargin;
}

// WorkOfTheScans' refusals, the same whether the scans are counted ahead or as they come.
void TooManyScans(char (&Message)[JMSG_LENGTH_MAX]) {
  std::snprintf(Message, sizeof Message, "more than %d scans", MostScans);
}

void TooMuchWork(char (&Message)[JMSG_LENGTH_MAX], int Scan) {
  std::snprintf(Message, sizeof Message,
                "its scans would decode each block more than %d times and %d times for each "
                "byte of the file (scan %d)",
                static_cast<int>(WorkPerBlock), static_cast<int>(WorkPerCodedByte), Scan);
}

void OnProgress(j_common_ptr Info) {
  if (!Info->is_decompressor) return;
  auto* D = reinterpret_cast<j_decompress_ptr>(Info);
  TJpegState* S = StateOf(Info);
  if (D->input_scan_number > MostScans) {
    TooManyScans(S->Message);
    std::longjmp(S->Jump, 1);
  }
  if (D->input_scan_number == S->LastScan) return;
  // A new scan: its blocks count against the work allowed before it is decoded.
  S->LastScan = D->input_scan_number;
  for (int K = 0; K < D->comps_in_scan && K < MAX_COMPS_IN_SCAN; ++K)
    if (const jpeg_component_info* C = D->cur_comp_info[K])
      if (C->component_index >= 0 && C->component_index < 32)
        S->ScannedComponents |= 1u << C->component_index;
  S->Work += BlocksOfScan(*D);
  if (S->Work > MostWork(*S)) {
    TooMuchWork(S->Message, D->input_scan_number);
    std::longjmp(S->Jump, 1);
  }
}

// --- Source manager ---

void OnInitSource(j_decompress_ptr) {}
void OnTermSource(j_decompress_ptr) {}

// The next piece of the file, handed to libjpeg where it lies in the source's buffer, so
// that the bytes libjpeg leaves unread stay in the source: its size, 0 at the end (or a
// failure, noted).
std::size_t Refill(TJpegState* S) noexcept {
  try {
    S->Source->Skip(S->Handed);
    S->Handed = 0;
    const std::span<const std::uint8_t> Piece = S->Source->Peek(InputBufferSize);
    S->Handed = Piece.size();
    S->TakenBytes += Piece.size();
    S->Input.next_input_byte = Piece.data();
    S->Input.bytes_in_buffer = Piece.size();
    return Piece.size();
  } catch (...) {
    S->Failure = std::current_exception();
  }
  return 0;
}

const JOCTET EndOfImage[2] = {0xFF, JPEG_EOI};

// The end of the file, met while reading or passing over a segment: the marker that ends the
// picture comes next, as libjpeg's own managers supply it.
void SupplyEnd(TJpegState* S, j_decompress_ptr Info) {
  // ArithmeticNeedsItsEnd: arithmetic-coded data cut anywhere decodes as if whole.
  if (S->Failure || !S->StartedInput || Info->arith_code) {
    S->Truncated = !S->Failure;
    std::longjmp(S->Jump, 1);
  }
  S->SuppliedEnd = true;
  S->Input.next_input_byte = EndOfImage;
  S->Input.bytes_in_buffer = sizeof EndOfImage;
}

boolean OnFillInput(j_decompress_ptr Info) {
  TJpegState* S = StateOf(reinterpret_cast<j_common_ptr>(Info));
  if (Refill(S) != 0) {
    S->StartedInput = true;
    return TRUE;
  }
  SupplyEnd(S, Info);
  return TRUE;
}

bool SkipPast(TJpegState* S, std::uint64_t Count) noexcept {
  try {
    S->Source->Skip(S->Handed);
    S->Handed = 0;
    S->TakenBytes += Count;
    if (S->Source->Skip(Count) == Count) return true;
  } catch (...) {
    S->Failure = std::current_exception();
  }
  return false;
}

void OnSkipInput(j_decompress_ptr Info, long Count) {
  TJpegState* S = StateOf(reinterpret_cast<j_common_ptr>(Info));
  if (Count <= 0) return;
  const std::size_t Held = S->Input.bytes_in_buffer;
  const auto Want = static_cast<std::uint64_t>(Count);
  if (Want <= Held) {
    S->Input.next_input_byte += Want;
    S->Input.bytes_in_buffer -= static_cast<std::size_t>(Want);
    return;
  }
  S->Input.bytes_in_buffer = 0;
  // A segment cut by the end of the file (which may have come already, the segment's first
  // bytes being read): after the scans it costs the picture nothing.
  if (S->SuppliedEnd || !SkipPast(S, Want - Held)) SupplyEnd(S, Info);
}

// What libjpeg took of the piece it was handed leaves the source.
void Consume(TJpegState* S) {
  if (S->Handed == 0) return;
  S->Source->Skip(S->Handed - std::min(S->Handed, S->Input.bytes_in_buffer));
  S->Handed = 0;
}

// --- Destination manager ---

void OnInitDestination(j_compress_ptr Info) {
  TJpegState* S = StateOf(reinterpret_cast<j_common_ptr>(Info));
  S->Output.next_output_byte = S->Buffer.get();
  S->Output.free_in_buffer = OutputBufferSize;
}

bool Push(TJpegState* S, std::size_t Count) noexcept {
  try {
    S->Sink->Write(S->Buffer.get(), Count);
    return true;
  } catch (...) {
    S->Failure = std::current_exception();
  }
  return false;
}

boolean OnEmptyOutput(j_compress_ptr Info) {
  TJpegState* S = StateOf(reinterpret_cast<j_common_ptr>(Info));
  if (!Push(S, OutputBufferSize)) std::longjmp(S->Jump, 1);
  S->Output.next_output_byte = S->Buffer.get();
  S->Output.free_in_buffer = OutputBufferSize;
  return TRUE;
}

void OnTermDestination(j_compress_ptr Info) {
  TJpegState* S = StateOf(reinterpret_cast<j_common_ptr>(Info));
  if (!Push(S, OutputBufferSize - S->Output.free_in_buffer)) std::longjmp(S->Jump, 1);
}

void SetUpErrors(TJpegState& S, jpeg_common_struct& Info) {
  jpeg_std_error(&S.Error);
  S.Error.error_exit = OnErrorExit;
  S.Error.emit_message = OnMessage;
  S.Error.output_message = OnOutput;
  Info.err = &S.Error;
  Info.client_data = &S;
}

[[noreturn]] void Raise(const TJpegState& S, const char* Doing) {
  if (S.Failure) std::rethrow_exception(S.Failure);
  if (S.OutOfMemory) throw EOutOfMemory();
  // Whatever went wrong after the end of the file came too early, that end is the fault.
  if (S.Truncated || S.SuppliedEnd) throw EInvalidGraphic("JPEG image is truncated");
  if (S.TooLarge)
    throw EInvalidGraphic("JPEG image needs more memory to decode than its coefficients and " +
                          std::to_string(LibraryMargin >> 20) + " MiB");
  throw EInvalidGraphic(std::string(Doing) + S.Message);
}

// --- The calls into libjpeg, each with its setjmp frame (no C++ objects in them) ---

bool ReadHeader(TJpegState* S, jpeg_decompress_struct* Info) {
  if (setjmp(S->Jump)) return false;
  jpeg_create_decompress(Info);
  Info->client_data = S;
  Info->src = &S->Input;
  Info->progress = &S->Progress;
  jpeg_read_header(Info, TRUE);
  return true;
}

bool StartReading(TJpegState* S, jpeg_decompress_struct* Info) {
  if (setjmp(S->Jump)) return false;
  Info->out_color_space = JCS_EXT_BGR;
  Info->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(Info);
  return true;
}

// The markers after the last scan, up to the end of the image.
bool FinishReading(TJpegState* S, jpeg_decompress_struct* Info) {
  if (setjmp(S->Jump)) return false;
  jpeg_finish_decompress(Info);
  return true;
}

// The bytes from the start of the file that EveryBlockNeedsABit and SparseArithmeticData
// ask of it.
std::uint64_t LeastBytes(const TJpegState& S) {
  if (!S.Arithmetic) return (S.Blocks + 7) / 8;
  return S.Blocks > ArithmeticFreeBlocks
             ? (S.Blocks - ArithmeticFreeBlocks) / ArithmeticBlocksPerByte
             : 0;
}

// EveryBlockNeedsABit and SparseArithmeticData, on the file's Bytes from its start.
void CheckDataFor(const TJpegState& S, const jpeg_decompress_struct& Info, std::uint64_t Bytes) {
  if (Bytes >= LeastBytes(S)) return;
  const std::string Size =
      std::to_string(Info.image_width) + " x " + std::to_string(Info.image_height);
  if (!S.Arithmetic)
    throw EInvalidGraphic("JPEG image is truncated: its " + std::to_string(Bytes) +
                          " bytes cannot code the " + std::to_string(S.Blocks) + " blocks of a " +
                          Size + " picture");
  throw EInvalidGraphic("JPEG image is refused: its " + std::to_string(Bytes) +
                        " bytes of arithmetic-coded data stand for a " + Size +
                        " picture, more than " + std::to_string(ArithmeticBlocksPerByte) +
                        " blocks a byte");
}

// The bytes of the file that libjpeg has taken from the source.
std::uint64_t ConsumedBytes(const TJpegState& S) {
  return S.TakenBytes - (S.Handed == 0 ? 0 : S.Input.bytes_in_buffer);
}

// From libjpeg's next byte, Count bytes of the file (fewer where it ends) read ahead and held
// in the source. The bytes libjpeg holds of the source's buffer are handed to it again, as
// holding more may move them.
std::span<const std::uint8_t> HoldAhead(TJpegState& S, std::uint64_t Count) {
  const std::size_t Unread = S.Handed == 0 ? 0 : S.Input.bytes_in_buffer;
  Consume(&S);
  const std::span<const std::uint8_t> Held = S.Source->Hold(std::max<std::uint64_t>(Count, Unread));
  if (Unread != 0) {
    S.Input.next_input_byte = Held.data();
    S.Handed = Unread;
  }
  return Held;
}

// The frame's blocks of the component a scan names, the least where several share its id
// (libjpeg refuses a scan that names none): the walk below must not count more than libjpeg.
std::optional<std::uint64_t> BlocksOfComponent(const jpeg_decompress_struct& Info, int Id) {
  std::optional<std::uint64_t> Least;
  for (int C = 0; C < Info.num_components; ++C) {
    const jpeg_component_info& K = Info.comp_info[C];
    if (K.component_id != Id) continue;
    const std::uint64_t Blocks = std::uint64_t{K.width_in_blocks} * K.height_in_blocks;
    Least = Least ? std::min(*Least, Blocks) : Blocks;
  }
  return Least;
}

// WorkOfTheScans ahead, for a file that libjpeg reads whole into coefficients it sets aside
// before its first scan, which a file of empty scans would otherwise cost before the count
// in OnProgress refuses it: the scans whose headers Bytes hold (the file from just after the
// first scan's header) counted as OnProgress will count them, and its refusal, or "" if
// these scans pass. Markers are found as libjpeg finds them after a scan's data or stray
// bytes: an 0xFF, any fill bytes, then a code that is neither a stuffed 0 nor a marker that
// stands alone (a restart, TEM). The walk stops at the end of the image, at the end of the
// bytes and at any marker libjpeg would refuse or that this walk does not know, so that it
// never counts a scan libjpeg would not reach and refuses only what the count as the scans
// come would refuse, with the same message.
std::string ScansAhead(const TJpegState& S, const jpeg_decompress_struct& Info,
                       std::span<const std::uint8_t> Bytes) {
  char Message[JMSG_LENGTH_MAX] = {};
  const std::uint64_t Most = MostWork(S);
  int Scan = 1;
  std::uint64_t Work = BlocksOfScan(Info);
  const std::size_t End = Bytes.size();
  for (std::size_t At = 0;;) {
    if (Work > Most) {
      TooMuchWork(Message, Scan);
      return Message;
    }
    std::uint8_t Marker = 0;
    while (Marker == 0 && At < End) {
      if (Bytes[At++] != 0xFF) continue;
      while (At < End && Bytes[At] == 0xFF)
        ++At;
      if (At == End) break;
      const std::uint8_t Code = Bytes[At++];
      if (Code != 0x00 && Code != 0x01 && (Code < 0xD0 || Code > 0xD7)) Marker = Code;
    }
    const bool Skipped = Marker == 0xC4 || Marker == 0xCC || (Marker >= 0xDB && Marker <= 0xDD) ||
                         (Marker >= 0xE0 && Marker <= 0xEF) || Marker == 0xFE;
    if (!Skipped && Marker != 0xDA) return "";  // the end of the image or of the bytes
    if (End - At < 2) return "";
    // libjpeg takes a length below 2 (its own two bytes) as 2.
    const std::size_t Length =
        std::max<std::size_t>(std::size_t{Bytes[At]} << 8 | Bytes[At + 1], 2);
    if (End - At < Length) return "";
    if (Marker == 0xDA) {
      const std::size_t Count = Length > 2 ? Bytes[At + 2] : 0;
      if (Count < 1 || Count > MAX_COMPS_IN_SCAN || Length != Count * 2 + 6) return "";
      if (++Scan > MostScans) {
        TooManyScans(Message);
        return Message;
      }
      for (std::size_t K = 0; K < Count; ++K) {
        const std::optional<std::uint64_t> Blocks = BlocksOfComponent(Info, Bytes[At + 3 + 2 * K]);
        if (!Blocks) return "";
        Work += *Blocks;
      }
    }
    At += Length;
  }
}

// LibraryMemory: the coefficients of every component, as libjpeg sets them aside (whole
// rows and columns of its sampling factors), and the margin.
std::uint64_t LibraryMemory(const jpeg_decompress_struct& Info) {
  std::uint64_t Bytes = LibraryMargin;
  for (int C = 0; C < Info.num_components; ++C) {
    const jpeg_component_info& K = Info.comp_info[C];
    const auto Up = [](std::uint64_t N, std::uint64_t By) { return (N + By - 1) / By * By; };
    Bytes += Up(K.width_in_blocks, static_cast<std::uint64_t>(K.h_samp_factor)) *
             Up(K.height_in_blocks, static_cast<std::uint64_t>(K.v_samp_factor)) * sizeof(JBLOCK);
  }
  return Bytes;
}

// Whether the scans gave every part of the picture: every component and, in a progressive
// file, every coefficient at full precision.
bool Complete(const TJpegState& S, const jpeg_decompress_struct& Info) {
  for (int C = 0; C < Info.num_components && C < 32; ++C)
    if ((S.ScannedComponents & (1u << C)) == 0) return false;
  if (Info.progressive_mode && Info.coef_bits != nullptr)
    for (int C = 0; C < Info.num_components; ++C)
      for (int K = 0; K < DCTSIZE2; ++K)
        if (Info.coef_bits[C][K] != 0) return false;
  return true;
}

// Count rows from the top down: row K goes to Top + K * Step.
bool ReadRows(TJpegState* S, jpeg_decompress_struct* Info, JSAMPLE* Top, std::ptrdiff_t Step,
              JDIMENSION Count) {
  if (setjmp(S->Jump)) return false;
  JSAMPROW Rows[16];
  for (JDIMENSION Done = 0; Done < Count;) {
    const JDIMENSION Part = Count - Done < 16 ? Count - Done : 16;
    for (JDIMENSION K = 0; K < Part; ++K)
      Rows[K] = Top + static_cast<std::ptrdiff_t>(Done + K) * Step;
    Done += jpeg_read_scanlines(Info, Rows, Part);
  }
  return true;
}

bool StartWriting(TJpegState* S, jpeg_compress_struct* Info, JDIMENSION Width, JDIMENSION Height,
                  int Quality) {
  if (setjmp(S->Jump)) return false;
  jpeg_create_compress(Info);
  Info->client_data = S;
  Info->dest = &S->Output;
  Info->image_width = Width;
  Info->image_height = Height;
  Info->input_components = 3;
  Info->in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(Info);
  jpeg_set_quality(Info, Quality, TRUE);
  Info->dct_method = JDCT_ISLOW;
  jpeg_start_compress(Info, TRUE);
  return true;
}

// libjpeg only reads the rows; its interface takes them as writable.
bool WriteRows(TJpegState* S, jpeg_compress_struct* Info, const JSAMPLE* Top, std::ptrdiff_t Step,
               JDIMENSION Count) {
  if (setjmp(S->Jump)) return false;
  JSAMPROW Rows[16];
  for (JDIMENSION Done = 0; Done < Count;) {
    const JDIMENSION Part = Count - Done < 16 ? Count - Done : 16;
    for (JDIMENSION K = 0; K < Part; ++K)
      Rows[K] = const_cast<JSAMPLE*>(Top + static_cast<std::ptrdiff_t>(Done + K) * Step);
    Done += jpeg_write_scanlines(Info, Rows, Part);
  }
  return true;
}

bool FinishWriting(TJpegState* S, jpeg_compress_struct* Info) {
  if (setjmp(S->Jump)) return false;
  jpeg_finish_compress(Info);
  return true;
}

// Frees libjpeg's memory for one read or write when it goes.
template <class T>
struct TJpegRelease {
  T* Info;
  ~TJpegRelease() { jpeg_destroy(reinterpret_cast<j_common_ptr>(Info)); }
};

std::string Colours(J_COLOR_SPACE Space, int Components) {
  switch (Space) {
    case JCS_CMYK:
      return "CMYK";
    case JCS_YCCK:
      return "YCCK";
    default:
      return std::to_string(Components) + "-component";
  }
}

}  // namespace

struct TJpegRowReader::TImpl {
  TJpegState State;
  jpeg_decompress_struct Info{};
  // jpeg_destroy on a structure that creation never reached does nothing: its memory
  // manager is still null.
  TJpegRelease<jpeg_decompress_struct> Release{&Info};
  std::int32_t Width = 0, Height = 0;
};

TJpegRowReader::TJpegRowReader(TByteSource& Source) : F(std::make_unique<TImpl>()) {
  TJpegState& State = F->State;
  jpeg_decompress_struct& Info = F->Info;
  State.Source = &Source;
  State.Buffer.reset(new std::uint8_t[InputBufferSize]);
  State.Input.init_source = OnInitSource;
  State.Input.fill_input_buffer = OnFillInput;
  State.Input.skip_input_data = OnSkipInput;
  State.Input.resync_to_restart = jpeg_resync_to_restart;
  State.Input.term_source = OnTermSource;
  State.Progress.progress_monitor = OnProgress;
  const std::optional<std::uint64_t> Length = Source.Remaining();
  SetUpErrors(State, *reinterpret_cast<jpeg_common_struct*>(&Info));
  if (!ReadHeader(&State, &Info)) Raise(State, "JPEG image is not valid: ");
  const J_COLOR_SPACE Space = Info.jpeg_color_space;
  const bool Grey = Space == JCS_GRAYSCALE && Info.num_components == 1;
  const bool Colour = (Space == JCS_YCbCr || Space == JCS_RGB) && Info.num_components == 3;
  if (!Grey && !Colour)
    throw EInvalidGraphic("JPEG image in " + Colours(Space, Info.num_components) +
                          " colours cannot be shown as RGB: only grey and RGB images are read");
  const std::int64_t Width = Info.image_width, Height = Info.image_height;
  if (Width * Height > TBitmap::MaxPixels)
    throw EInvalidGraphic("JPEG image is too large (" + std::to_string(Width) + " x " +
                          std::to_string(Height) + ")");
  Info.mem->max_memory_to_use = static_cast<long>(LibraryMemory(Info));
  for (int C = 0; C < Info.num_components; ++C)
    State.Blocks +=
        std::uint64_t{Info.comp_info[C].width_in_blocks} * Info.comp_info[C].height_in_blocks;
  State.Arithmetic = Info.arith_code != FALSE;
  // Before libjpeg sets its coefficients aside and the caller the picture. A source that
  // does not know its length holds the bytes the data rules ask for. A file that libjpeg
  // reads whole before its first row has its scans weighed first, over a byte a block at
  // most (a hundred-and-twenty-eighth of the coefficients it would set aside): from a
  // source that does not know its length only where those bytes reach its end, since the
  // count as the scans come weighs them there against the bytes read so far.
  const bool ScansFirst = Info.progressive_mode || Info.comps_in_scan < Info.num_components;
  const std::uint64_t Before = ConsumedBytes(State), Least = LeastBytes(State);
  std::uint64_t Want = Length || Least <= Before ? 0 : Least - Before;
  if (ScansFirst) Want = std::max({Want, State.Blocks, std::uint64_t{InputBufferSize}});
  std::span<const std::uint8_t> Held;
  if (!Length || ScansFirst) Held = HoldAhead(State, Want);
  State.KnownBytes = Length ? *Length : Before + Held.size();
  CheckDataFor(State, Info, State.KnownBytes);
  if (ScansFirst && (Length || Held.size() < Want)) {
    const std::string Refusal = ScansAhead(State, Info, Held);
    if (!Refusal.empty()) throw EInvalidGraphic("JPEG image is not valid: " + Refusal);
  }
  if (!StartReading(&State, &Info)) Raise(State, "JPEG image is not valid: ");
  if (Info.output_components != 3 || Info.output_width != Width || Info.output_height != Height)
    throw EInvalidGraphic("JPEG image has a pixel layout that cannot be read");
  F->Width = static_cast<std::int32_t>(Width);
  F->Height = static_cast<std::int32_t>(Height);
}

TJpegRowReader::~TJpegRowReader() = default;

std::int32_t TJpegRowReader::Width() const {
  return F->Width;
}

std::int32_t TJpegRowReader::Height() const {
  return F->Height;
}

void TJpegRowReader::Read(std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) {
  if (Count < 0 || static_cast<JDIMENSION>(Count) > F->Info.output_height - F->Info.output_scanline)
    throw EInvalidGraphic("JPEG image has " + std::to_string(F->Height) + " rows: no more to read");
  if (!ReadRows(&F->State, &F->Info, Top, Step, static_cast<JDIMENSION>(Count)))
    Raise(F->State, "JPEG image is not valid: ");
}

void TJpegRowReader::Finish() {
  TJpegState& State = F->State;
  // Asked before the end: finishing frees the library's record of the scans.
  const bool Whole = Complete(State, F->Info);
  if (!FinishReading(&State, &F->Info)) Raise(State, "JPEG image is not valid: ");
  if (State.SuppliedEnd && !Whole) throw EInvalidGraphic("JPEG image is truncated");
  Consume(&State);
}

TDecodedBitmap DecodeJpeg(TByteSource& Source) {
  TJpegRowReader Reader(Source);
  TDecodedBitmap Result;
  Result.Width = Reader.Width();
  Result.Height = Reader.Height();
  const std::size_t Stride = DibStride24(Result.Width);
  const auto Height = static_cast<std::size_t>(Result.Height);
  Result.Bits.resize(Stride * Height);
  std::uint8_t* Bits = Result.Bits.data();
  Reader.Read(Bits + (Height - 1) * Stride, -static_cast<std::ptrdiff_t>(Stride), Result.Height);
  Reader.Finish();
  const std::size_t PixelBytes = 3 * static_cast<std::size_t>(Result.Width);
  if (PixelBytes != Stride)
    for (std::size_t Y = 0; Y < Height; ++Y)
      std::memset(Bits + Y * Stride + PixelBytes, 0, Stride - PixelBytes);
  return Result;
}

struct TJpegRowWriter::TImpl {
  TJpegState State;
  jpeg_compress_struct Info{};
  TJpegRelease<jpeg_compress_struct> Release{&Info};
  bool Finished = false;
};

TJpegRowWriter::TJpegRowWriter(std::int32_t Width, std::int32_t Height, TByteSink& Out,
                               int Quality) {
  if (Width == 0 || Height == 0) throw EInvalidGraphic("Cannot save an empty bitmap");
  if (Width < 0 || Height < 0 || std::int64_t{Width} * Height > TBitmap::MaxPixels)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " +
                          std::to_string(Height));
  if (Width > JPEG_MAX_DIMENSION || Height > JPEG_MAX_DIMENSION)
    throw EInvalidGraphic("Cannot save a JPEG image of " + std::to_string(Width) + " x " +
                          std::to_string(Height) + " pixels: at most " +
                          std::to_string(JPEG_MAX_DIMENSION) + " are allowed each way");
  if (Quality < 1 || Quality > 100)
    throw EInvalidGraphic("JPEG quality " + std::to_string(Quality) +
                          " is out of range (1 to 100)");
  F = std::make_unique<TImpl>();
  TJpegState& State = F->State;
  State.Sink = &Out;
  State.Buffer.reset(new std::uint8_t[OutputBufferSize]);
  State.Output.init_destination = OnInitDestination;
  State.Output.empty_output_buffer = OnEmptyOutput;
  State.Output.term_destination = OnTermDestination;
  SetUpErrors(State, *reinterpret_cast<jpeg_common_struct*>(&F->Info));
  if (!StartWriting(&State, &F->Info, static_cast<JDIMENSION>(Width),
                    static_cast<JDIMENSION>(Height), Quality))
    Raise(State, "Cannot write JPEG image: ");
}

TJpegRowWriter::~TJpegRowWriter() = default;

void TJpegRowWriter::Write(const std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) {
  if (Count < 0 || static_cast<JDIMENSION>(Count) > F->Info.image_height - F->Info.next_scanline)
    throw EInvalidGraphic("Cannot write JPEG image: more rows than its height of " +
                          std::to_string(F->Info.image_height));
  if (!WriteRows(&F->State, &F->Info, Top, Step, static_cast<JDIMENSION>(Count)))
    Raise(F->State, "Cannot write JPEG image: ");
}

void TJpegRowWriter::Finish() {
  if (F->Finished) return;
  if (F->Info.next_scanline != F->Info.image_height)
    throw EInvalidGraphic("Cannot write JPEG image: " + std::to_string(F->Info.next_scanline) +
                          " of its " + std::to_string(F->Info.image_height) + " rows were given");
  if (!FinishWriting(&F->State, &F->Info)) Raise(F->State, "Cannot write JPEG image: ");
  F->Finished = true;
}

void EncodeJpeg(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out,
                int Quality) {
  EncodeBottomUp<TJpegRowWriter>(Width, Height, Bits, Out, Quality);
}

}  // namespace platform
