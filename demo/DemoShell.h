// What the program does around its windows: its icon.
#pragma once

namespace DemoShell {

// Gives every window of the application the program's icon.
void UseIcon();

}  // namespace DemoShell
