/*
 * Passes a step to its table entry's row function, with the picture's rows as both source and
 * destination.
 */
#include "web/RgbaSteps.h"

namespace VistrelWeb {

namespace Ops = Vistrl::Ops;

bool TakesSecond(const Ops::TStep& Step) {
  // An index equal to the argument count means no picture argument.
  return Ops::PictureArgument(*Step.Operation) < Step.Operation->Arguments.size();
}

void RunRows(const Ops::TStep& Step, Vistrl::Rows::TRows Picture, Vistrl::Rows::TConstRows Second,
             Vistrl::Rows::TShape Shape) {
  Step.Operation->Rows(Step, {Picture.First, Picture.Stride}, Second, Picture, Shape);
}

}  // namespace VistrelWeb
