// The reader of stored window layouts.
//
// A layout is text of nested blocks
//
//   object MainForm: TMainForm
//     Caption = 'TVistrel Demonstration'
//     object Panel1: TPanel
//       Align = alTop
//     end
//   end
//
// each holding "Property = value" lines and then its child blocks. Values are integers
// (64-bit, decimal, optional minus sign), strings ('It''s', with #NN character codes next
// to quoted parts, continued on the next line with a "+" at the end of the line),
// identifiers, sets ([fsBold, fsItalic]), string lists (( 'one' 'two' )) and binary data
// ({ hex pairs }). Names compare without regard to case; indentation means nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Classes.h"

namespace platform {

// A layout that cannot be read; the message names its line ("Line 12: unknown property
// 'Widht' of TButton").
class ELayoutError : public EStreamError {
 public:
  ELayoutError(std::int32_t Line, const std::string& What);
  std::int32_t Line() const { return FLine; }

 private:
  std::int32_t FLine;
};

// Reads Text into Root, whose class (registered in Registry) the outermost block names.
// Every inner block creates a component of its registered class, owned by Root and placed
// in the component of the enclosing block; Root's published field of the same name is set
// to it. Properties are set through the classes' published tables, events bound to Root's
// published handlers, and references to other components resolved once the whole text
// has been read; then every component read, Root first, gets Loaded. Every field Root
// publishes must be filled.
//
// Any fault raises ELayoutError. The components created until then are deleted and the
// fields set to them cleared; properties already given to Root keep their values.
void ReadLayout(std::string_view Text, TComponent& Root,
                const TClassRegistry& Registry = RegisteredClasses());

}  // namespace platform
