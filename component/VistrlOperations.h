// The one table of the component's operations. Each entry is an operation as the fronts
// offer it: its name as the tool spells it (and as Python spells it), its arguments with the
// width the component takes and the range the fronts accept, a line of help with an example,
// and the call on a TVistrel. The tool's chain reader and help, the Python module, the
// browser page, the fuzzing harnesses and the manual page all read this table, so an
// operation is added here once, beside its kernel and its tests.
//
// The table is not part of the component's public header: a C++ program calls TVistrel's
// methods directly. It links against Vistrel::Operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlRows.h"
#include "platform/SysUtils.h"

namespace Vistrl::Ops {

// The width an argument has when it reaches the component.
enum class TType : std::uint8_t {
  Int16,   // std::int16_t
  Byte,    // std::uint8_t
  Int32,   // std::int32_t
  Single,  // float
  Choice,  // one word of a fixed list; the value is its index, the enumeration's order
  Picture  // a second picture, named by a word and supplied by the front
};

struct TArgument {
  const char* Name;  // as help and messages show it: "N", "M", "F", "KIND", "ALPHA1"
  const char* Key;   // the keyword a Python caller gives: "amount", "mask", "alpha1"
  TType Type;
  // Int16, Byte, Int32, Single: the range accepted from outside, both ends included. It may
  // be narrower than the type (passes, alphas); a Single range of infinite ends accepts
  // every finite value.
  double Low = 0, High = 0;
  // Choice: the words, in the order of the component's enumeration.
  std::span<const char* const> Choices = {};
  const char* Meaning = "";  // a few words for the help: "the amount added"
};

// One argument as read: the field the type uses is set.
struct TValue {
  std::int32_t Integer = 0;  // Int16, Byte, Int32; Choice: the index of the word
  float Number = 0;          // Single
  std::string Word;          // Picture: the word that names it; Choice: the word
  // Picture: supplied by the front before the step runs (see ResolvePictures).
  std::shared_ptr<platform::TBitmap> Picture;
};

inline constexpr std::size_t MaxArguments = 4;

struct TOperationInfo;

// How far a step's result at a row depends on the rows around it, for a front that runs a
// chain band by band: Rows on each side, or the whole picture (a vertical mirror).
struct TReach {
  bool Whole = false;
  std::int32_t Rows = 0;
};

// One operation with its arguments, each inside its range.
struct TStep {
  const TOperationInfo* Operation = nullptr;
  std::array<TValue, MaxArguments> Args{};
};

// The step in one pass from rows into rows (VistrlRows.h), on three channels or four: From
// into To, of one Shape, the same rows (in place) or apart. Second is the rows of the step's
// second picture, of the same shape, where the step has one and reads it (ReadsSecond), and
// is not read otherwise. The rows are in the order of a TVistrel's buffer, the bottom of the
// picture first; only a fold through the rows (the morphology) tells them apart, so a front
// holding rows top first gives its last row and the stride negated. Three channels give the
// bytes Call leaves in the component's buffer; four carry alpha as VistrlRows.h says. The
// component's errors pass through, raised before any row is written.
using TRowsForm = void (*)(const TStep& Step, Rows::TConstRows From, Rows::TConstRows Second,
                           Rows::TRows To, Rows::TShape Shape);

struct TOperationInfo {
  const char* Name;        // "subtract-from"
  const char* PythonName;  // "subtract_from"
  std::span<const TArgument> Arguments;
  const char* Help;     // one line: what every channel or pixel becomes
  const char* Example;  // a chain that survives a shell unquoted: "subtract-from 255"
  // Runs the step on V with the arguments as read; the component's own errors pass through.
  void (*Call)(TVistrel& V, const TStep& Step);
  // The step's reach; an operation without one is taken to need the whole picture.
  TReach (*Reach)(const TStep& Step) = nullptr;
  // Set where Python offers the operation as a keyword of another's function, the one of
  // the same PythonName: blend-premultiplied is blend(..., premultiplied=True).
  const char* PythonFlag = nullptr;
  // The step from rows into rows; every operation has one.
  TRowsForm Rows = nullptr;
  // A point operation: the function of one channel that defines it, and its kernel. A point
  // operation that only the table offers (no method of TVistrel is its) has no kernel of its
  // own: its kernel is the function tabulated (detail::TableKernel), which its Call and Rows
  // run, and the gallery and the digests take it up by its example.
  std::uint8_t (*Channel)(std::uint8_t C, const TStep& Step) = nullptr;
  detail::TPointKernel (*Kernel)(const TStep& Step) = nullptr;
  // An operation with a second picture: whether the step on rows of that many channels
  // reads it (on three, compositing's in and out never do). Without one it always does.
  bool (*ReadsSecond)(const TStep& Step, Rows::TChannels Channels) = nullptr;
  // The operation moves pixels about the picture, which what a file says of its orientation
  // then no longer describes: the tool's help on it says what becomes of the metadata.
  bool MovesPixels = false;
};

// The kernel a point operation's step runs: its own, or its channel function tabulated.
detail::TPointKernel PointKernel(const TStep& Step);
// Whether a step on rows of Channels reads its second picture (an operation without one
// reads none).
bool ReadsSecond(const TStep& Step, Rows::TChannels Channels);
// The index of a step's second-picture argument, or its argument count where it has none.
std::size_t PictureArgument(const TOperationInfo& Op);

// Every operation, in the order the help lists them.
std::span<const TOperationInfo> Operations();
// The operation of that name as the tool spells it, or nullptr.
const TOperationInfo* FindOperation(std::string_view Name);

// "add N", "blend OPERATOR SECOND ALPHA1 ALPHA2".
std::string Synopsis(const TOperationInfo& Op);
// What an argument accepts: "-32768 to 32767", "0 to 1", "a decimal number",
// "vertical, horizontal or both", "a picture file".
std::string RangeText(const TArgument& Arg);

// A word of a chain, or an argument, that cannot be taken: Subject is the operation (or the
// word itself when it names none), the message says what is wrong and what is accepted.
class EChainError : public platform::EConvertError {
 public:
  EChainError(std::string ASubject, const std::string& Message)
      : platform::EConvertError(Message), FSubject(std::move(ASubject)) {}
  const std::string& Subject() const { return FSubject; }

 private:
  std::string FSubject;
};

// How a front names, in the table's messages, where its help is and what a chain's second
// picture is, so that one mistake reads the same on every front but for those words.
struct TFront {
  std::string_view Help;     // "vistrel --help", "help(vistrel)"
  std::string_view Picture;  // what a picture argument is: "a picture file"
  std::string_view Names;    // what a picture argument's word names: "file"
};

// The refusal of a value outside its argument's range, whichever front gave it: Given is
// the value as typed or as the front shows the number.
EChainError OutsideRange(const TOperationInfo& Op, const TArgument& Arg, std::string_view Given);

// Checks a value given as a number (by Python, by the page): refused with EChainError,
// never wrapped or clamped, outside the argument's range, in the words a chain's text gets.
TValue IntegerArgument(const TOperationInfo& Op, const TArgument& Arg, std::int64_t Value);
TValue NumberArgument(const TOperationInfo& Op, const TArgument& Arg, double Value);
TValue ChoiceArgument(const TOperationInfo& Op, const TArgument& Arg, std::string_view Word);
// Reads an argument typed as text. Blanks around it are ignored on both sides; integers are
// decimal or hexadecimal ($FF, 0xFF), decimal numbers use "." whatever the locale and
// whatever platform::FormatSettings holds. Refused with EChainError outside the range.
TValue ReadArgument(const TOperationInfo& Op, const TArgument& Arg, const std::string& Word,
                    const TFront& Front);

// Reads the words of a chain, from its first operation to the end; an empty chain is
// refused too. Pictures are named, not read. The refusals send people to Front's help.
std::vector<TStep> ParseChain(const std::vector<std::string>& Words, const TFront& Front);
// Splits a chain typed as one text into its words: blanks separate them, and '...' or
// "..." keep blanks inside one (a picture's name). An unclosed quote is refused.
std::vector<std::string> SplitChainText(std::string_view Text);

// Supplies every Picture argument of the chain: Read is asked once per distinct word and
// its result shared by the steps that name it. What Read raises passes through; Failed then
// holds the word.
using TPictureReader = std::function<std::shared_ptr<platform::TBitmap>(const std::string&)>;
void ResolvePictures(std::vector<TStep>& Chain, const TPictureReader& Read, std::string& Failed);

// The reach of the steps one after another: the sum of their rows, or the whole picture if
// any needs it. Running the chain on a band of rows with that many more rows on each side
// (fewer only at the picture's top and bottom edges) gives the band's rows the bytes the
// chain gives them on the whole picture.
TReach ChainReach(const std::vector<TStep>& Chain);

// Runs the steps on V in order; V's buffer is the caller's to hold or release.
void Run(TVistrel& V, const std::vector<TStep>& Chain);

// Runs the steps on V's whole bitmap, V's buffer not held (pixel access off, as it is left).
// Where neither the bitmap nor a second picture has alpha, through V as Run does, the buffer
// held for the run. Otherwise on four channels (RunRows): alpha carried by every step as the
// four-channel kernels carry it, a blend compositing with each pixel's alpha, a picture
// without alpha taken as opaque; the bitmap then has alpha. A second picture of another size
// raises EVTBitmapSize, with nothing changed.
void RunWhole(TVistrel& V, const std::vector<TStep>& Chain);

// The rows of a step's picture argument (its index among the step's arguments) in the
// channels of the picture the chain runs on, for RunRows: the front makes them from the
// argument's bitmap.
using TSecondRows = std::function<Rows::TConstRows(const TStep& Step, std::size_t Argument)>;
// Runs the steps in order on Picture's rows in place, through each one's Rows form, with the
// same bytes on three channels as Run gives and alpha as Vistrl::Rows carries it on four. A
// second picture of another size than Shape's raises EVTBitmapSize before its step runs
// (whatever the operator: on four channels every one reads the second picture's alpha).
void RunRows(const std::vector<TStep>& Chain, Rows::TRows Picture, Rows::TShape Shape,
             const TSecondRows& Second);

}  // namespace Vistrl::Ops
