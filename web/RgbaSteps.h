// The page's pictures keep their alpha: a step of a chain runs on rows of four channels
// (blue, green, red, alpha) through the component's row forms (component/VistrlRows.h), whose
// colour channels are the bytes the tool gives, through each table entry's own rows form.
#pragma once

#include "component/VistrlOperations.h"
#include "component/VistrlRows.h"

namespace VistrelWeb {

// Whether Step takes a second picture (a blend).
bool TakesSecond(const Vistrl::Ops::TStep& Step);

// Runs Step on Picture's rows in place. Second is the second picture's rows, of the same
// shape, for a step that takes one; with three channels (both pictures opaque) a blend is
// the tool's, with four it composites with each pixel's own alpha.
void RunRows(const Vistrl::Ops::TStep& Step, Vistrl::Rows::TRows Picture,
             Vistrl::Rows::TConstRows Second, Vistrl::Rows::TShape Shape);

}  // namespace VistrelWeb
