/// @file
/// @brief TVistrel: a control that owns one bitmap, shows it, and changes it in place through
/// whole-image operations on a 24-bit pixel buffer.
///
/// @par The pixel buffer
/// The pixel area of an uncompressed, bottom-up, 24-bit device-independent bitmap of W x H
/// pixels. Row 0 is the first row in memory and the bottom row of the picture; each row holds
/// W pixels from the left, three bytes each in the order of TPixelRec (blue, green, red), and
/// is padded with unused bytes to the stride, 3 x W rounded up to a multiple of 4:
/// @verbatim
///   memory
///   offset 0  | B G R | B G R | ... | B G R | pad |   row 0:   bottom row of the picture
///   stride    | B G R | B G R | ... | B G R | pad |   row 1
///             ...
///             | B G R | B G R | ... | B G R | pad |   row H-1: top row of the picture
///               col 0   col 1         col W-1
///
///   stride = ((W * 24 + 31) div 32) * 4     e.g. W = 5: 15 bytes + 1 pad = 16
///   pixel (Row, Col) begins at Row * stride + Col * 3
/// @endverbatim
/// The padding bytes belong to no pixel; no operation reads or writes them as one. The same
/// layout is used by ReadBitmapBits(), GetBitsPixel() and SetBitsPixel() for a second
/// buffer, and by platform::TBitmap for its own rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/Graphics.h"

/// The unit Vistrl: the component TVistrel, its pixel type, enumerations and errors, and the
/// routines that give a second bitmap's pixels in the same layout.
namespace Vistrl {

/// One pixel, three packed bytes in buffer order: blue, green, red, each 0 to 255.
struct TPixelRec {
  std::uint8_t Blue;   ///< byte 0 of the pixel
  std::uint8_t Green;  ///< byte 1
  std::uint8_t Red;    ///< byte 2
  /// Equal when all three channels are.
  friend bool operator==(const TPixelRec&, const TPixelRec&) = default;
};
static_assert(sizeof(TPixelRec) == 3);

/// How TVistrel::Mirror() flips the picture; stored in one byte.
enum TMirrorKind : std::uint8_t {
  mkVertical,    ///< 0: rows exchanged, the picture upside down
  mkHorizontal,  ///< 1: columns exchanged, the picture left to right
  mkBoth         ///< 2, and every other value: both, a half turn
};

/// The Porter-Duff operator of TVistrel::AlphaBlend(), A being the component's picture (in
/// front) and B the second bitmap (behind); stored in one byte.
enum TAlphaOperation : std::uint8_t {
  aoOver,  ///< 0: A over B
  aoIn,    ///< 1: A in B (B's pixels are not read)
  aoOut,   ///< 2: A out of B (B's pixels are not read)
  aoAtop,  ///< 3: A atop B
  aoXor,   ///< 4: A xor B
  aoPlus   ///< 5: A plus B; values above 5 make AlphaBlend() do nothing
};

/// Base of the component's errors; never raised itself. Like every platform::Exception it
/// carries a fixed English message, given by what() and Message().
class EVistrel : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

/// A bitmap could not be read into a pixel buffer ("Unable to get bitmap.": the picture is
/// empty or missing) or the buffer could not be written back ("Unable to set bitmap.": the
/// bitmap was emptied or given another size while the buffer was held).
class EVTBitmapConvert : public EVistrel {
 public:
  using EVistrel::EVistrel;
};

/// Two bitmaps that an operation combines differ in width or height; the message is
/// "Bitmap sizes are not the same.".
class EVTBitmapSize : public EVistrel {
 public:
  /// An error with the fixed message.
  EVTBitmapSize() : EVistrel("Bitmap sizes are not the same.") {}
};

/// A vector target that this processor cannot run, or that no kernel was compiled for, was
/// asked of UseVectorTarget(); the message names it and the targets there are.
class EVectorTarget : public EVistrel {
 public:
  /// An error naming Name and the targets of VectorTargets().
  explicit EVectorTarget(const std::string& Name);
};

/// The instruction sets the operations can run on this processor, best first, as the vector
/// library names them (for example "AVX2", "SSE4", "SSSE3", "NEON"), always ending with
/// "scalar": the plain kernels that define every operation's bytes. Every target gives the
/// same bytes; only the speed differs. Without a call of UseVectorTarget() the first is used.
std::vector<std::string> VectorTargets();

/// Makes every later operation in the process, in every component, run on the target Name,
/// one of VectorTargets(). Any other name raises EVectorTarget and changes nothing. Meant for
/// tests, benchmarks and tools; it is not to be called while an operation runs on another
/// thread.
void UseVectorTarget(const std::string& Name);

/// Lets each later operation on a picture large enough to gain split its rows over Count
/// worker threads (the calling one among them) and join them before it returns; Count
/// below 1 acts as 1. With 1, the default, every operation runs on the calling thread
/// alone. The bytes of every result are the same for every count. An operation already
/// running on another thread goes on with the threads it began with.
void SetWorkerThreads(int Count);
/// The count SetWorkerThreads() set; 1 by default.
int WorkerThreads();
/// The cores this process may run on (its affinity, which a container, taskset or a batch
/// system narrows), at least 1: the count for SetWorkerThreads() that uses them all. The
/// machine may have more.
int AvailableCores();

/// Gives back to the system the memory the library keeps between operations to spare fresh
/// pages: the two last large blocks freed on each thread, the worker threads' and the
/// caller's, which stay until their thread ends otherwise. Each thread keeps at most
/// platform::KeptMemMost bytes so (128 MiB); larger buffers are never kept. Blocks in use and
/// the buffers of components holding pixel access stay. Any thread may call it at any time;
/// an operation running meanwhile only keeps its blocks again as it frees them. The bytes of
/// later results do not change, only the cost of their first pages.
void ReleaseMemory() noexcept;

namespace detail {
struct TPointKernel;
struct TComponentAccess;
inline std::size_t PixelOffset(const platform::BITMAPINFO& Info, std::int32_t Row,
                               std::int32_t Col) {
  return static_cast<std::size_t>(Row) * platform::DibStride24(Info.bmiHeader.biWidth) +
         static_cast<std::size_t>(Col) * 3;
}
}  // namespace detail

/// A control that owns one bitmap, shows it, and changes it in place.
///
/// Every image operation works on the pixel buffer (see Vistrl.h for its layout), a 24-bit
/// copy of the bitmap's pixels in ordinary memory. Holding the buffer is called pixel access.
///
/// @par The operation bracket
/// Every operation notes PixelAccess() on entry.
/// - Released (false, as an application normally calls): the operation reads the whole
///   bitmap into a fresh buffer, works on it, writes it back into the bitmap in one piece,
///   frees it and asks for a repaint, all within the call.
/// - Held (true, after SetPixelAccess(true)): it changes the held buffer only; the bitmap and
///   the screen show the result when the caller calls SetPixelAccess(false). So several
///   operations and single-pixel edits share one read and one write-back.
///
/// The bracket's own failures, from every operation when released: an empty picture cannot
/// be read (EVTBitmapConvert "Unable to get bitmap."), a buffer that cannot be allocated
/// raises platform::EOutOfMemory ("Out of memory"); in both cases nothing has changed and
/// PixelAccess() stays false. A write-back that fails raises EVTBitmapConvert "Unable to set
/// bitmap." and loses the changes. An exception raised by an operation's work itself leaves
/// the buffer held (PixelAccess() true) unless the operation says otherwise; the next
/// SetPixelAccess(false), or the destructor, writes it back.
///
/// No argument value is an error unless an operation says so: widths are fixed, and values
/// out of range act as each operation says. Operations visit buffer rows bottom-up (outer)
/// and columns from the left (inner). Everything runs on the calling thread, without locks,
/// unless SetWorkerThreads() asks for more threads; then the rows of a large picture may be
/// shared among them, with the same result.
class TVistrel : public platform::TGraphicControl {
 public:
  /// A 65 x 65 control with an empty bitmap and eight credit lines; AOwner (may be nullptr)
  /// deletes it with itself, as every platform::TComponent owner does.
  explicit TVistrel(platform::TComponent* AOwner);
  /// Ends pixel access as SetPixelAccess(false) does, so a held buffer is written back
  /// before the bitmap goes; a failure of that write-back cannot be reported and is dropped.
  ~TVistrel() override;

  /// The credit lines: "Component: TVistrel", "Version: 1.2" and six lines of the maker's.
  platform::TStrings* About() const { return FAbout.get(); }
  /// Ignored: the credit list keeps its lines, whatever Value holds.
  void SetAbout(platform::TStrings* Value);

  /// The picture the control shows and the operations change; the component owns it.
  /// While the buffer is held, the bitmap keeps the pixels it had when the buffer was read.
  platform::TBitmap* Bitmap() const { return FBitmap.get(); }
  /// Copies Value's picture (nullptr: an empty one) and repaints; the two bitmaps are
  /// independent afterwards. While the buffer is held it does nothing at all, silently.
  void SetBitmap(platform::TBitmap* Value);

  /// True while the pixel buffer is held.
  bool PixelAccess() const { return FPixelAccess; }
  /// True reads the bitmap into a fresh pixel buffer: EVTBitmapConvert "Unable to get
  /// bitmap." for an empty picture, platform::EOutOfMemory when no buffer can be had, and
  /// PixelAccess() stays false after either. False writes the buffer back into the bitmap,
  /// frees it and repaints; it always ends released, and raises EVTBitmapConvert "Unable to
  /// set bitmap." (the changes lost, no repaint) when the bitmap was emptied or given another
  /// size meanwhile. Setting the value it already has does nothing: no second read, no
  /// write-back, no repaint.
  void SetPixelAccess(bool Value);

  /// Copies the pixel at (Row, Col) of the held buffer into Pix. Row counts from the bottom
  /// of the picture (0 to height - 1), Col from the left (0 to width - 1). Released, it does
  /// nothing and Pix keeps its value. No range is checked: a position outside the picture
  /// reads outside the buffer, and keeping inside is the caller's duty.
  void GetPixel(std::int32_t Row, std::int32_t Col, TPixelRec& Pix) const {
    if (FPixelAccess)
      std::memcpy(
          &Pix,
          static_cast<const std::uint8_t*>(FBits) + detail::PixelOffset(FBitmapInfo, Row, Col),
          sizeof Pix);
  }
  /// Writes Pix to the pixel at (Row, Col) of the held buffer, positions as for GetPixel().
  /// Released, it does nothing. No range is checked: a position outside the picture writes
  /// outside the buffer.
  void SetPixel(std::int32_t Row, std::int32_t Col, TPixelRec Pix) {
    if (FPixelAccess)
      std::memcpy(static_cast<std::uint8_t*>(FBits) + detail::PixelOffset(FBitmapInfo, Row, Col),
                  &Pix, sizeof Pix);
  }

  // Point operations: each channel c of every pixel is replaced by a function of c and the
  // argument alone, the same for blue, green and red, so a grey pixel stays grey. Each runs
  // in the operation bracket (see the class) and raises nothing of its own unless it says so.

  /// Every channel becomes c + Amount, saturated: above 255 gives 255, below 0 gives 0.
  /// Add(32767) makes every channel 255 and Add(-32768) 0. A caller holding a wider integer
  /// passes its low 16 bits, so 65541 acts as 5. In the bracket; no error of its own.
  void Add(std::int16_t Amount);
  /// Every channel becomes c - Amount, or with Reverse Amount - c, saturated at 0 and 255 in
  /// both directions: Subtract(255, true) gives the negative, Subtract(300, true) turns 10
  /// into 255, and a negative Amount without Reverse raises channels. In the bracket; no
  /// error of its own.
  void Subtract(std::int16_t Amount, bool Reverse);
  /// Every channel becomes the exact product c x Factor rounded to the nearest integer, ties
  /// to even (0.5 turns 5 into 2 and 7 into 4), saturated: above 255 gives 255 and below 0
  /// gives 0, so a negative factor gives black; +infinity gives 255 and -infinity 0 for every
  /// channel above 0. Refused with platform::EInvalidOp ("Invalid floating point operation")
  /// when a product is no number, that is for a NaN factor, or for an infinite one on a
  /// picture that holds a channel of 0; then nothing has changed and PixelAccess() is as on
  /// entry. In the bracket.
  void Multiply(float Factor);
  /// Every channel becomes c x c saturated at 255: 15 gives 225, 16 and above give 255. In
  /// the bracket; no error of its own.
  void Square();

  /// Every channel becomes c AND Mask: 0 gives black, 255 changes nothing. In the bracket;
  /// no error of its own.
  void LogicalAnd(std::uint8_t Mask);
  /// Every channel becomes c OR Mask: 255 gives white, 0 changes nothing. In the bracket; no
  /// error of its own.
  void LogicalOr(std::uint8_t Mask);
  /// Every channel becomes c XOR Mask: 255 gives the negative, and applying the same mask
  /// twice restores the picture. In the bracket; no error of its own.
  void LogicalXor(std::uint8_t Mask);
  /// Every channel becomes NOT c, that is 255 - c: the negative. In the bracket; no error of
  /// its own.
  void LogicalNot();
  /// Every channel is shifted left by Count mod 32 places and keeps its low 8 bits:
  /// ShiftLeft(1) turns 128 into 0 and 195 into 134, 8 to 31 places make black, 32 changes
  /// nothing and 33 acts as 1. In the bracket; no error of its own.
  void ShiftLeft(std::uint8_t Count);
  /// Every channel is shifted right by Count mod 32 places, zeros coming in from the top:
  /// ShiftRight(1) turns 255 into 127, 8 to 31 places make black, 32 changes nothing. In the
  /// bracket; no error of its own.
  void ShiftRight(std::uint8_t Count);

  /// Flips the picture in place, pixels moved whole: mkVertical upside down, mkHorizontal
  /// left to right, mkBoth by a half turn; any stored value other than mkVertical and
  /// mkHorizontal acts as mkBoth. Each kind undoes itself; the middle row of an odd height
  /// stays in place under mkVertical, the middle column of an odd width under mkHorizontal. In the
  /// bracket; no error of its own.
  void Mirror(TMirrorKind Kind);

  /// Colour erosion, Passes times: every pixel becomes the fold by MajorityMin() of its 3 x 3
  /// neighbourhood, clipped at the border (nothing outside the picture is read), in the
  /// order bottom row to top, left to right, starting from the pixel itself. Pixels are
  /// taken whole, so a channel can rise. Each pass reads the buffer held when it began and
  /// writes a fresh one that then replaces it (the held buffer is a new block after every
  /// pass). Passes of 0 or less changes nothing but still reads, writes back and repaints
  /// when released. A pass whose buffer cannot be allocated raises platform::EOutOfMemory
  /// with the earlier passes kept and the buffer left held (see the class). In the bracket.
  void Erode(std::int32_t Passes);
  /// Colour dilation: as Erode() with MajorityMax(), so a lone bright pixel grows into a
  /// 3 x 3 square per pass (2 x 2 in a corner).
  void Dilate(std::int32_t Passes);
  /// Erode(Passes) and then Dilate(Passes): bright details smaller than the window go, larger
  /// shapes stay. Each half is a whole operation, so released, the bitmap is written back and
  /// repainted twice.
  void Opening(std::int32_t Passes);
  /// Dilate(Passes) and then Erode(Passes): dark details smaller than the window are filled.
  /// Each half is a whole operation, so released, the bitmap is written back and repainted
  /// twice.
  void Closing(std::int32_t Passes);

  /// Composites this picture A (in front, opacity Alpha1) with Bitmap2 B (behind, opacity
  /// Alpha2) by Operation, channel by channel, and leaves the result in this picture.
  ///
  /// Premultiplied says that both pictures' colours already carry their opacity. The alphas
  /// are clamped to 0 to 1 (1.5 acts as 1, -infinity as 0); arithmetic is exact in extended
  /// precision, each result rounded to the nearest integer with ties to even and capped at
  /// 255 (PLUS, and the premultiplied OVER, ATOP and XOR, can pass it). Bitmap2 is copied
  /// before this picture changes, so it may be this component's own Bitmap() (as the bitmap
  /// held it when the call began, without changes made in a held buffer); it is only read.
  /// aoIn and aoOut never read Bitmap2: it may be of any size, empty or nullptr. An Operation
  /// above aoPlus does nothing at all: nothing is read, acquired or raised.
  ///
  /// Refused, with nothing changed and PixelAccess() as on entry:
  /// - OVER, ATOP, XOR and PLUS with a Bitmap2 that is nullptr or empty: EVTBitmapConvert
  ///   "Unable to get bitmap.", before anything else;
  /// - the same four with a Bitmap2 of another width or height: EVTBitmapSize "Bitmap sizes
  ///   are not the same.";
  /// - an alpha that is NaN: platform::EInvalidOp "Invalid floating point operation" (after
  ///   the size check, which wins when both are wrong).
  ///
  /// In the bracket; the copy of Bitmap2 lives for the call alone.
  void AlphaBlend(platform::TBitmap* Bitmap2, TAlphaOperation Operation, float Alpha1, float Alpha2,
                  bool Premultiplied);

 protected:
  /// Copies the bitmap one to one onto the control's canvas over (0, 0) to (Width() - 1,
  /// Height() - 1), right and bottom edges exclusive; a larger picture shows its top-left
  /// part. It never reads the pixel buffer, so while it is held the old pixels show.
  void Paint() override;

 private:
  void AcquireBits();
  void ReleaseBits();

  // The operation bracket of one call (VistrlScope.h).
  class TOperationScope;

  // The held buffer's geometry.
  std::int32_t ImageWidth() const { return FBitmapInfo.bmiHeader.biWidth; }
  std::int32_t ImageHeight() const { return FBitmapInfo.bmiHeader.biHeight; }
  std::uint8_t* Row(std::int32_t R) {
    return static_cast<std::uint8_t*>(FBits) +
           static_cast<std::size_t>(R) * platform::DibStride24(ImageWidth());
  }

  // Point operations (VistrlPoint.cpp). ApplyPoint runs Kernel over every pixel byte of the
  // held buffer, padding excluded; the caller holds the bracket.
  void ApplyPoint(const detail::TPointKernel& Kernel);
  // A whole point operation: ApplyPoint in its own bracket.
  void RunPoint(const detail::TPointKernel& Kernel);
  // The table of operations runs a point operation that has no method of its own through
  // RunPoint (VistrlInto.h: RunPointOperation).
  friend struct detail::TComponentAccess;

  // Morphology (VistrlMorph.cpp).
  // Runs Passes passes, each from the held buffer into a fresh one that then replaces it, and
  // then ThenPasses passes of the other kind. Released, in place, the first pass reads the
  // bitmap's own rows (see TOperationScope).
  void MorphPasses(bool Dilation, std::int32_t Passes, TOperationScope& Scope,
                   std::int32_t ThenPasses = 0);

  // Compositing (VistrlAlpha.cpp).
  void AlphaOver(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaInOut(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaAtop(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaXor(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaPlus(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  // What AlphaOver, AlphaAtop, AlphaXor and AlphaPlus share: Operation picks the formula.
  void AlphaPair(platform::TBitmap* Bitmap2, TAlphaOperation Operation, bool Premultiplied,
                 float Alpha1, float Alpha2);

  std::unique_ptr<platform::TStringList> FAbout;
  void* FBits = nullptr;
  std::uint32_t FBitsSize = 0;
  std::int32_t FInfoSize = 0;
  platform::BITMAPINFO FBitmapInfo{};
  std::unique_ptr<platform::TBitmap> FBitmap;
  bool FPixelAccess = false;
};

/// Reads Bitmap into a freshly allocated buffer in the layout of Vistrl.h: Bits points to it,
/// BitsSize is its byte size (stride x height), InfoSize the header's (40) and BitmapInfo
/// the header that describes it. The caller owns the buffer and frees it with
/// platform::FreeMem(). A bitmap that cannot be read (nullptr or empty) raises
/// EVTBitmapConvert "Unable to get bitmap." with Bits set to nullptr; an allocation that
/// cannot be met raises platform::EOutOfMemory. It never looks at any component's
/// PixelAccess().
void ReadBitmapBits(platform::TBitmap* Bitmap, void*& Bits, std::uint32_t& BitsSize,
                    std::int32_t& InfoSize, platform::BITMAPINFO& BitmapInfo);

/// Copies the pixel at (Row, Col) of the buffer at Bits, laid out as BitmapInfo describes,
/// into Pix; Row 0 is the bottom row. Nothing is checked, neither a state nor a range.
inline void GetBitsPixel(const void* Bits, platform::BITMAPINFO BitmapInfo, std::int32_t Row,
                         std::int32_t Col, TPixelRec& Pix) {
  std::memcpy(&Pix,
              static_cast<const std::uint8_t*>(Bits) + detail::PixelOffset(BitmapInfo, Row, Col),
              sizeof Pix);
}
/// Writes Pix to the pixel at (Row, Col) of the buffer at Bits, laid out as BitmapInfo
/// describes. Nothing is checked, neither a state nor a range.
inline void SetBitsPixel(void* Bits, platform::BITMAPINFO BitmapInfo, std::int32_t Row,
                         std::int32_t Col, TPixelRec Pix) {
  std::memcpy(static_cast<std::uint8_t*>(Bits) + detail::PixelOffset(BitmapInfo, Row, Col), &Pix,
              sizeof Pix);
}

/// The choice of erosion: Candidate when it is strictly lower than Current in at least two of
/// the three channels, else Current; always one of the two whole, never a mix. A channel
/// that is equal counts for neither. The choice is not transitive: with A (0, 1, 2), B (1,
/// 2, 0) and C (2, 0, 1) (blue, green, red) it keeps A against B, takes C against A and B
/// against C, so the order of a fold matters.
TPixelRec MajorityMin(TPixelRec Current, TPixelRec Candidate);
/// The choice of dilation: Candidate when it is strictly higher than Current in at least two
/// of the three channels, else Current; as MajorityMin() otherwise.
TPixelRec MajorityMax(TPixelRec Current, TPixelRec Candidate);

}  // namespace Vistrl
