/// @file
/// The component's operations on a caller's own rows: a program that holds its pixels in
/// memory of its own (a QImage, a cv::Mat, a buffer it filled) runs the same operations, with
/// the same bytes, without copying them into a bitmap first.
///
/// Pixels have three channels (blue, green, red, in memory order) or four (blue, green, red,
/// alpha). Row y of a picture begins at First + y * Stride; Stride may be negative (rows
/// bottom-up) and is at least the row's bytes in size; the bytes between rows are neither
/// read nor written.
///
/// On three channels every function leaves exactly what the TVistrel call of the same name
/// leaves in a buffer that held From's pixels. On four, the colour channels change exactly as
/// on three and alpha is carried: point, logic and shift operations leave it; Mirror and the
/// morphology move it with its pixel (the pixel is chosen on its colour channels alone);
/// AlphaBlend composites with each pixel's own opacity (see AlphaBlend).
///
/// Every function takes From and To of the same shape. They are the same rows (First and
/// Stride equal: the work is in place) or share no byte at all; other overlaps are not
/// allowed. Rows split over the worker threads as the component's calls do
/// (Vistrl::SetWorkerThreads), and every result is the same with any number of them, on any
/// processor and with any floating-point rounding mode the caller has set. A shape with a
/// width or height below 1 does nothing. Errors raise the component's exceptions before any
/// row is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"

namespace Vistrl::Rows {

/// Bytes a pixel has: 3 (blue, green, red) or 4 (blue, green, red, alpha).
enum TChannels : std::uint8_t { chBgr = 3, chBgra = 4 };

/// Rows that are read.
struct TConstRows {
  const std::uint8_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
};
/// Rows that are written (and, in place, read).
struct TRows {
  std::uint8_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
};
/// The shape both sides have.
struct TShape {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TChannels Channels = chBgr;
};

/// Raised for a Channels other than 3 or 4, or a Stride smaller than a row.
class ERowsShape : public EVistrel {
 public:
  ERowsShape();
};

/// @name Point operations, logic and shifts (TVistrel::Add and the others)
/// Each colour channel c becomes the function of c alone that the TVistrel call applies;
/// alpha is left. Multiply raises platform::EInvalidOp for a NaN factor, and for an infinite
/// one where a colour channel is 0 (0 times infinity), before writing.
///@{
void Add(TConstRows From, TRows To, TShape Shape, std::int16_t Amount);
void Subtract(TConstRows From, TRows To, TShape Shape, std::int16_t Amount, bool Reverse);
void Multiply(TConstRows From, TRows To, TShape Shape, float Factor);
void Square(TConstRows From, TRows To, TShape Shape);
void LogicalAnd(TConstRows From, TRows To, TShape Shape, std::uint8_t Mask);
void LogicalOr(TConstRows From, TRows To, TShape Shape, std::uint8_t Mask);
void LogicalXor(TConstRows From, TRows To, TShape Shape, std::uint8_t Mask);
void LogicalNot(TConstRows From, TRows To, TShape Shape);
void ShiftLeft(TConstRows From, TRows To, TShape Shape, std::uint8_t Count);
void ShiftRight(TConstRows From, TRows To, TShape Shape, std::uint8_t Count);
///@}

/// TVistrel::Mirror: whole pixels move, alpha with them.
void Mirror(TConstRows From, TRows To, TShape Shape, TMirrorKind Kind);

/// @name Colour morphology (TVistrel::Erode and the others), any number of passes
/// The majority choice is not transitive, so the order of the fold counts: it goes through
/// rows in the order of y, columns from the left. A TVistrel's buffer is bottom-up (its row 0
/// is the bottom of the picture): rows stored top-down give its bytes with First at the last
/// row and a negative Stride. Passes below 1 copy From into To. Working memory of up to two
/// pictures' size is allocated (platform::EOutOfMemory when it cannot be).
///@{
void Erode(TConstRows From, TRows To, TShape Shape, std::int32_t Passes);
void Dilate(TConstRows From, TRows To, TShape Shape, std::int32_t Passes);
void Opening(TConstRows From, TRows To, TShape Shape, std::int32_t Passes);
void Closing(TConstRows From, TRows To, TShape Shape, std::int32_t Passes);
///@}

/// Porter-Duff compositing of From (A, in front) with Second (B, behind, of the same shape)
/// into To; Second is From's rows themselves or shares no byte with To (aoIn and aoOut with
/// three channels never read it). An Operation above aoPlus leaves From's pixels in To.
/// Alpha1 and Alpha2 are clamped to [0, 1]; a NaN raises platform::EInvalidOp.
///
/// Three channels: TVistrel::AlphaBlend, one opacity per picture.
///
/// Four channels: each operand's opacity is its pixel's alpha / 255 times Alpha1 or Alpha2,
/// αA and αB. With the operator's fractions FA, FB (over 1, 1 − αA; in αB, 0; out 1 − αB, 0;
/// atop αB, 1 − αA; xor 1 − αB, 1 − αA; plus 1, 1) the result has alpha
/// αo = αA FA + αB FB (for plus at most 1) and colours
///   plain:          (αA FA cA + αB FB cB) / αo, and 0 where αo is 0;
///   premultiplied:  Alpha1 FA cA + Alpha2 FB cB;
/// each byte the real value correctly rounded (nearest, ties to even) and capped at 255.
void AlphaBlend(TConstRows From, TConstRows Second, TRows To, TShape Shape,
                TAlphaOperation Operation, float Alpha1, float Alpha2, bool Premultiplied);

}  // namespace Vistrl::Rows
