#include "web/RgbaSteps.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Graphics.h"

namespace VistrelWeb {

namespace {

namespace Ops = Vistrl::Ops;
namespace Rows = Vistrl::Rows;
using Rows::TConstRows;
using Rows::TRows;
using Rows::TShape;

using TRun = void (*)(const Ops::TStep& S, TRows P, TConstRows Second, TShape Shape);

struct TForm {
  const char* Name;
  TRun Run;
};

TConstRows Read(TRows P) {
  return {P.First, P.Stride};
}
std::int16_t Int16Of(const Ops::TStep& S) {
  return static_cast<std::int16_t>(S.Args[0].Integer);
}
std::uint8_t ByteOf(const Ops::TStep& S) {
  return static_cast<std::uint8_t>(S.Args[0].Integer);
}

template <bool Premultiplied>
void Blend(const Ops::TStep& S, TRows P, TConstRows Second, TShape Shape) {
  Rows::AlphaBlend(Read(P), Second, P, Shape,
                   static_cast<Vistrl::TAlphaOperation>(S.Args[0].Integer), S.Args[2].Number,
                   S.Args[3].Number, Premultiplied);
}

// The table's operations by the names it gives them; a test runs every one of the table's
// examples on a picture with alpha.
constexpr TForm Forms[] = {
    {"add", [](const Ops::TStep& S, TRows P, TConstRows,
               TShape Shape) { Rows::Add(Read(P), P, Shape, Int16Of(S)); }},
    {"subtract", [](const Ops::TStep& S, TRows P, TConstRows,
                    TShape Shape) { Rows::Subtract(Read(P), P, Shape, Int16Of(S), false); }},
    {"subtract-from", [](const Ops::TStep& S, TRows P, TConstRows,
                         TShape Shape) { Rows::Subtract(Read(P), P, Shape, Int16Of(S), true); }},
    {"multiply", [](const Ops::TStep& S, TRows P, TConstRows,
                    TShape Shape) { Rows::Multiply(Read(P), P, Shape, S.Args[0].Number); }},
    {"square",
     [](const Ops::TStep&, TRows P, TConstRows, TShape Shape) { Rows::Square(Read(P), P, Shape); }},
    {"and", [](const Ops::TStep& S, TRows P, TConstRows,
               TShape Shape) { Rows::LogicalAnd(Read(P), P, Shape, ByteOf(S)); }},
    {"or", [](const Ops::TStep& S, TRows P, TConstRows,
              TShape Shape) { Rows::LogicalOr(Read(P), P, Shape, ByteOf(S)); }},
    {"xor", [](const Ops::TStep& S, TRows P, TConstRows,
               TShape Shape) { Rows::LogicalXor(Read(P), P, Shape, ByteOf(S)); }},
    {"not", [](const Ops::TStep&, TRows P, TConstRows,
               TShape Shape) { Rows::LogicalNot(Read(P), P, Shape); }},
    {"shl", [](const Ops::TStep& S, TRows P, TConstRows,
               TShape Shape) { Rows::ShiftLeft(Read(P), P, Shape, ByteOf(S)); }},
    {"shr", [](const Ops::TStep& S, TRows P, TConstRows,
               TShape Shape) { Rows::ShiftRight(Read(P), P, Shape, ByteOf(S)); }},
    {"mirror",
     [](const Ops::TStep& S, TRows P, TConstRows, TShape Shape) {
       Rows::Mirror(Read(P), P, Shape, static_cast<Vistrl::TMirrorKind>(S.Args[0].Integer));
     }},
    {"erode", [](const Ops::TStep& S, TRows P, TConstRows,
                 TShape Shape) { Rows::Erode(Read(P), P, Shape, S.Args[0].Integer); }},
    {"dilate", [](const Ops::TStep& S, TRows P, TConstRows,
                  TShape Shape) { Rows::Dilate(Read(P), P, Shape, S.Args[0].Integer); }},
    {"opening", [](const Ops::TStep& S, TRows P, TConstRows,
                   TShape Shape) { Rows::Opening(Read(P), P, Shape, S.Args[0].Integer); }},
    {"closing", [](const Ops::TStep& S, TRows P, TConstRows,
                   TShape Shape) { Rows::Closing(Read(P), P, Shape, S.Args[0].Integer); }},
    {"blend", Blend<false>},
    {"blend-premultiplied", Blend<true>},
};

}  // namespace

bool TakesSecond(const Ops::TStep& Step) {
  for (const Ops::TArgument& A : Step.Operation->Arguments)
    if (A.Type == Ops::TType::Picture) return true;
  return false;
}

void RunRows(const Ops::TStep& Step, TRows Picture, TConstRows Second, TShape Shape) {
  for (const TForm& Form : Forms)
    if (std::strcmp(Form.Name, Step.Operation->Name) == 0)
      return Form.Run(Step, Picture, Second, Shape);
  throw platform::EInvalidGraphic(std::string(Step.Operation->Name) +
                                  " has no form for pictures with alpha in this page.");
}

}  // namespace VistrelWeb
