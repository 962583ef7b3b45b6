// What the program carries with it: the layouts of its three windows and its icon.
#pragma once

#include <span>
#include <string_view>

namespace DemoData {

std::string_view MainUnitLayout();
std::string_view WaitUnitLayout();
std::string_view AbtUnitLayout();
// The application's icon, as a Windows icon file.
std::span<const unsigned char> Icon();

}  // namespace DemoData
