#include "cli/Report.h"

#include <cstdio>

namespace cli {

std::string ErrorLine(const std::string& Subject, const std::string& Message) {
  std::string Line = "vistrel: " + Subject + ": ";
  // A message from a library may carry line breaks; the error stays one line.
  for (const char C : Message)
    Line.push_back(C == '\n' || C == '\r' ? ' ' : C);
  while (!Line.empty() && Line.back() == ' ')
    Line.pop_back();
  return Line;
}

void ReportError(const std::string& Subject, const std::string& Message) {
  const std::string Line = ErrorLine(Subject, Message) + "\n";
  std::fputs(Line.c_str(), stderr);
}

}  // namespace cli
