// The operations the tool runs: their names and arguments as typed, read into a chain of
// steps, and the steps applied to a component in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "platform/SysUtils.h"

namespace cli {

// A word of the chain that cannot be read: Subject is the operation (or the word itself when
// it names no operation), the message says what is wrong.
class EChainError : public platform::EConvertError {
 public:
  EChainError(std::string ASubject, const std::string& Message)
      : platform::EConvertError(Message), FSubject(std::move(ASubject)) {}
  const std::string& Subject() const { return FSubject; }

 private:
  std::string FSubject;
};

enum class TOperation : std::uint8_t {
  Add,
  Subtract,
  SubtractFrom,
  Multiply,
  Square,
  And,
  Or,
  Xor,
  Not,
  Shl,
  Shr,
  Mirror,
  Erode,
  Dilate,
  Opening,
  Closing,
  Blend,
  BlendPremultiplied
};

// One operation with its arguments, each already of the width the component takes.
struct TStep {
  TOperation Operation{};
  std::int32_t Integer = 0;  // add, subtract, subtract-from (16-bit); masks, shifts (8-bit);
                             // passes (32-bit)
  float Number = 0;          // multiply
  Vistrl::TMirrorKind Kind = Vistrl::mkVertical;
  Vistrl::TAlphaOperation Alpha = Vistrl::aoOver;
  float Alpha1 = 0, Alpha2 = 0;
  std::filesystem::path Second;                // blend: the picture behind
  std::shared_ptr<platform::TBitmap> Picture;  // blend: Second, read once; only read after
};

// How --help shows an operation.
struct TOperationHelp {
  const char* Name;
  const char* Arguments;
  const char* Meaning;
  const char* Example;
};
const std::vector<TOperationHelp>& OperationHelp();

// Reads the words of a chain, from its first operation to the end. Every number is read
// with the platform's conversions ("." as the decimal separator, integers also as $FF or
// 0xFF) and refused, never wrapped, outside the range the component takes. Raises
// EChainError; an empty chain is refused too. Pictures are not read here.
std::vector<TStep> ParseChain(const std::vector<std::string>& Words);

// Reads the second picture of every blend step, once per file. Raises what
// TBitmap::LoadFromFile raises; Failed is then the file.
void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed);

// Runs the chain on the component, whose buffer the caller holds.
void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain);

}  // namespace cli
