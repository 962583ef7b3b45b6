// What the program does around its windows: its icon, and the screenshot switch the
// demo script uses where there is no display.
#pragma once

namespace DemoShell {

// Gives every window of the application the program's icon.
void UseIcon();

// With the environment variable VISTREL_DEMO_SCREENSHOT naming a file, the main window is
// saved there as a PNG image a moment after it has come up, and the program ends. Without
// it nothing happens.
void ScreenshotIfAsked();

}  // namespace DemoShell
