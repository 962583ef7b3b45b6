// The published table of TVistrel, through which stored layouts set its picture and
// credits and bind its events.
#pragma once

#include "platform/Classes.h"

namespace Vistrl {

// Registers TVistrel (and the control classes it derives from). Its Bitmap.Data is a
// 32-bit little-endian byte count followed by that many bytes of a Windows bitmap file;
// About.Strings is accepted and, like every assignment to About, changes nothing.
// Registering again changes nothing.
void RegisterVistrelClass(platform::TClassRegistry& Registry = platform::RegisteredClasses());

}  // namespace Vistrl
