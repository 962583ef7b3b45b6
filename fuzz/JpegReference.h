// What libjpeg-turbo itself makes of a JPEG file, run to completion through its own memory
// source, and the comparison of our reader with it that FuzzJpeg and the tests make.
//
// ReferenceDecodesItWhole, the rule that classifies a file: libjpeg reads the header, starts,
// gives every row and finishes without an error, with the output our reader asks for (RGB,
// the accurate integer transform, smooth chroma upsampling), and gives none of the warnings
// that say data was lost or misread (premature end of a scan's data, a bad Huffman or
// arithmetic code, a restart marker out of place, scan parameters out of order). A file that
// ends before its end-of-image marker (libjpeg's "Premature end of JPEG file") is whole only
// if it is Huffman-coded, every component had a scan and, in a progressive file, every
// coefficient reached full precision: arithmetic-coded data cut anywhere decodes as if it
// were whole, so the cut cannot be told from the end.
#pragma once

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/JpegCodec.h"

namespace jpeg_reference {

struct TReference {
  bool Whole = false;
  bool Asked = true;   // false: the picture is larger than the caller would have decoded
  std::string Reason;  // why not, where not
  bool Arithmetic = false;
  std::int64_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;  // rows from the top, 3 bytes a pixel
  // Whether the reader's count of the scans as they come would refuse the scans libjpeg
  // reached: the bound that the reader's count ahead of the scans may never pass.
  bool CountRefuses = false;
};

namespace detail {

struct TRun {
  jpeg_error_mgr Error{};
  jpeg_progress_mgr Progress{};
  std::jmp_buf Jump;
  std::string Lost;  // the first warning of lost data
  bool Ended = false;
  unsigned Scanned = 0;
  // The reader's count of the scans as they come (WorkOfTheScans, MostScans), kept here in
  // its own copy over the scans libjpeg reaches: whether it would refuse the file.
  std::uint64_t MostWork = 0;  // 0 until the frame is known
  std::uint64_t Work = 0;
  int LastScan = 0;
  bool CountRefuses = false;
};

inline TRun* RunOf(j_common_ptr Info) {
  return static_cast<TRun*>(Info->client_data);
}

inline void OnError(j_common_ptr Info) {
  char Text[JMSG_LENGTH_MAX];
  (*Info->err->format_message)(Info, Text);
  RunOf(Info)->Lost = Text;
  std::longjmp(RunOf(Info)->Jump, 1);
}

// The first warning of lost data ends the run: what follows is the library's guess.
inline void OnMessage(j_common_ptr Info, int Level) {
  if (Level >= 0) return;
  switch (Info->err->msg_code) {
    case JWRN_JPEG_EOF:
      RunOf(Info)->Ended = true;
      return;
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      OnError(Info);
      return;
    default:
      return;
  }
}

inline void OnProgress(j_common_ptr Info) {
  auto* D = reinterpret_cast<j_decompress_ptr>(Info);
  for (int K = 0; K < D->comps_in_scan && K < MAX_COMPS_IN_SCAN; ++K)
    if (const jpeg_component_info* C = D->cur_comp_info[K])
      if (C->component_index >= 0 && C->component_index < 32)
        RunOf(Info)->Scanned |= 1u << C->component_index;
  TRun* R = RunOf(Info);
  if (R->MostWork == 0 || D->input_scan_number == R->LastScan) return;
  R->LastScan = D->input_scan_number;
  if (R->LastScan > 1000) R->CountRefuses = true;
  for (int K = 0; K < D->comps_in_scan && K < MAX_COMPS_IN_SCAN; ++K)
    if (const jpeg_component_info* C = D->cur_comp_info[K])
      R->Work += std::uint64_t{C->width_in_blocks} * C->height_in_blocks;
  if (R->Work > R->MostWork) R->CountRefuses = true;
}

// Whether every component had a scan and every coefficient came in full. The reader asks the
// same of libjpeg in its own code; the comparison keeps its own copy, so that a fault in one
// does not hide the same fault in the other.
inline bool Coded(const TRun& R, const jpeg_decompress_struct& Info) {
  for (int C = 0; C < Info.num_components && C < 32; ++C)
    if ((R.Scanned & (1u << C)) == 0) return false;
  if (Info.progressive_mode && Info.coef_bits != nullptr)
    for (int C = 0; C < Info.num_components; ++C)
      for (int K = 0; K < DCTSIZE2; ++K)
        if (Info.coef_bits[C][K] != 0) return false;
  return true;
}

// The run, in a frame with no C++ object that a jump would skip.
inline bool Run(TRun* R, jpeg_decompress_struct* Info, const std::uint8_t* Data, std::size_t Size,
                std::int64_t MostPixels, TReference* Out, bool* Complete) {
  if (setjmp(R->Jump)) return false;
  jpeg_mem_src(Info, Data, static_cast<unsigned long>(Size));
  jpeg_read_header(Info, TRUE);
  Out->Arithmetic = Info->arith_code != FALSE;
  Out->Width = Info->image_width;
  Out->Height = Info->image_height;
  if (Out->Width * Out->Height > MostPixels) {
    Out->Asked = false;
    return false;
  }
  std::uint64_t Blocks = 0;
  for (int C = 0; C < Info->num_components; ++C)
    Blocks +=
        std::uint64_t{Info->comp_info[C].width_in_blocks} * Info->comp_info[C].height_in_blocks;
  R->MostWork = Blocks * 8 + std::uint64_t{Size} * 16 + (std::uint64_t{1} << 22);
  Info->out_color_space = JCS_RGB;
  Info->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(Info);
  if (Info->output_components != 3) {
    R->Lost = "its colours do not become RGB";
    return false;
  }
  Out->Rgb.resize(std::size_t{Info->output_width} * 3 * Info->output_height);
  while (Info->output_scanline < Info->output_height) {
    JSAMPROW Row = Out->Rgb.data() + std::size_t{Info->output_scanline} * 3 * Info->output_width;
    jpeg_read_scanlines(Info, &Row, 1);
  }
  *Complete = Coded(*R, *Info);
  jpeg_finish_decompress(Info);
  return true;
}

}  // namespace detail

// The reference's verdict on a file; a picture of more than MostPixels is not decoded.
inline TReference Decode(const std::uint8_t* Data, std::size_t Size,
                         std::int64_t MostPixels = std::int64_t{1} << 62) {
  TReference Out;
  detail::TRun R;
  jpeg_decompress_struct Info{};
  Info.err = jpeg_std_error(&R.Error);
  R.Error.error_exit = detail::OnError;
  R.Error.emit_message = detail::OnMessage;
  Info.client_data = &R;
  R.Progress.progress_monitor = detail::OnProgress;
  jpeg_create_decompress(&Info);
  Info.progress = &R.Progress;
  bool Complete = false;
  const bool Ran = detail::Run(&R, &Info, Data, Size, MostPixels, &Out, &Complete);
  jpeg_destroy_decompress(&Info);
  Out.CountRefuses = R.CountRefuses;
  if (!Ran) {
    Out.Reason = R.Lost;
    Out.Rgb.clear();
  } else if (R.Ended && (Out.Arithmetic || !Complete)) {
    Out.Reason = Out.Arithmetic ? "arithmetic-coded data cut before its end-of-image marker"
                                : "the file ends before its scans give every coefficient";
    Out.Rgb.clear();
  } else {
    Out.Whole = true;
  }
  return Out;
}

// How our reader and the reference part on a file.
enum class TVerdict {
  AcceptedSame,  // both read it, pixel for pixel
  RefusedSame,   // the reference loses data and we refuse it
  // A rule of ours (Rule says which) refuses what the reference reads whole, or what it was
  // not asked to decode, its picture being larger than the comparison's limit.
  DifferByRule,
  Mismatch,  // anything else: a fault
};

struct TComparison {
  TVerdict Verdict = TVerdict::Mismatch;
  std::string Rule;    // the rule of ours that refused the file, if one did
  std::string Detail;  // our refusal, or what is wrong
};

// The rule of ours that a refusal names, or "" for a refusal of damaged data.
inline std::string RuleOf(const std::string& Refusal) {
  const struct {
    const char* Text;
    const char* Rule;
  } Rules[] = {
      {"cannot be shown as RGB", "only grey and RGB pictures"},
      {"is too large", "TBitmap::MaxPixels"},
      {"scans would decode each block", "WorkOfTheScans"},
      {"more than 1000 scans", "MostScans"},
      {"bytes of arithmetic-coded data stand for", "SparseArithmeticData"},
      {"bytes cannot code the", "EveryBlockNeedsABit"},
      {"needs more memory to decode", "LibraryMemory"},
  };
  for (const auto& R : Rules)
    if (Refusal.find(R.Text) != std::string::npos) return R.Rule;
  return "";
}

// Our reader and the reference on the same bytes. A file refused by a rule of ours is decoded
// by the reference only up to MostPixels: above, that run would be the work the rule spares.
inline TComparison Compare(const std::uint8_t* Data, std::size_t Size, std::int64_t MostPixels) {
  TComparison Result;
  platform::TDecodedBitmap Ours;
  std::string Refusal;
  try {
    platform::TMemorySource Source({Data, Size});
    Ours = platform::DecodeJpeg(Source);
  } catch (const platform::Exception& E) {
    Refusal = E.Message();
    if (Refusal.empty()) Refusal = "(no message)";
  }
  Result.Detail = Refusal;
  Result.Rule = Refusal.empty() ? "" : RuleOf(Refusal);
  const TReference Ref =
      Decode(Data, Size, Result.Rule.empty() ? std::int64_t{1} << 62 : MostPixels);
  if (!Result.Rule.empty()) {
    Result.Verdict = Ref.Whole || !Ref.Asked ? TVerdict::DifferByRule : TVerdict::RefusedSame;
    // The scans are weighed ahead of libjpeg, and that may refuse only what the count as
    // they come refuses: a file libjpeg reads whole is refused by the work of its scans only
    // where the scans libjpeg reached pass the bound.
    const bool ScanRule = Result.Rule == "WorkOfTheScans" || Result.Rule == "MostScans";
    if (ScanRule && Ref.Whole && !Ref.CountRefuses) {
      Result.Verdict = TVerdict::Mismatch;
      Result.Detail = "the scans refused what their count as they come admits: " + Refusal;
    }
    return Result;
  }
  if (!Refusal.empty()) {
    if (!Ref.Whole) {
      Result.Verdict = TVerdict::RefusedSame;
    } else {
      Result.Detail = "we refuse what the reference reads whole: " + Refusal;
    }
    return Result;
  }
  if (!Ref.Whole) {
    Result.Detail = "we read what the reference does not: " + Ref.Reason;
    return Result;
  }
  if (Ref.Width != Ours.Width || Ref.Height != Ours.Height) {
    Result.Detail = "sizes differ";
    return Result;
  }
  const std::size_t Stride = platform::DibStride24(Ours.Width);
  const auto W = static_cast<std::size_t>(Ours.Width), H = static_cast<std::size_t>(Ours.Height);
  for (std::size_t Y = 0; Y < H; ++Y) {
    const std::uint8_t* Mine = Ours.Bits.data() + (H - 1 - Y) * Stride;
    const std::uint8_t* Theirs = Ref.Rgb.data() + Y * 3 * W;
    for (std::size_t X = 0; X < W; ++X)
      if (Mine[3 * X] != Theirs[3 * X + 2] || Mine[3 * X + 1] != Theirs[3 * X + 1] ||
          Mine[3 * X + 2] != Theirs[3 * X]) {
        Result.Detail =
            "pixel " + std::to_string(X) + ", " + std::to_string(Y) + " differs from the reference";
        return Result;
      }
  }
  Result.Verdict = TVerdict::AcceptedSame;
  return Result;
}

}  // namespace jpeg_reference
