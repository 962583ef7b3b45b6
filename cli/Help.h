// What the tool says about itself: the help, one operation's help, the manual page and the
// bash completion, all from the table of operations and the options the command line has.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "component/VistrlOperations.h"

namespace cli {

// One option as the help shows it.
struct TOptionHelp {
  std::string Names;  // "-j,--jobs"
  std::string Value;  // "N", or empty for a flag
  std::string Text;
  std::vector<std::string> Choices;  // the words the value takes, when it is one of a list
};

// The columns of the terminal on Handle, or 80 when it is none.
std::size_t TerminalWidth(int Handle);

// Text folded into lines of at most Width characters (a word longer than a line keeps a line
// of its own), each starting with Indent blanks, and Hang more after the first of each
// paragraph. Line breaks in Text are kept.
std::string Wrap(const std::string& Text, std::size_t Indent, std::size_t Width,
                 std::size_t Hang = 0);

std::string HelpText(const std::vector<TOptionHelp>& Options, std::size_t Width);
std::string OperationHelp(const Vistrl::Ops::TOperationInfo& Op, std::size_t Width);
std::string ManualPage(const std::vector<TOptionHelp>& Options, const std::string& Version);
std::string BashCompletion(const std::vector<TOptionHelp>& Options);

}  // namespace cli
