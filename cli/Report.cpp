#include "cli/Report.h"

#include <cstdio>

#include "platform/Classes.h"
#include "platform/Graphics.h"

namespace cli {

std::string ErrorLine(const std::string& Subject, const std::string& Message) {
  std::string Line = "vistrel: " + Subject + ": ";
  // The library names the file too ('Cannot open file "x.png": ...'): once is enough.
  std::string Text = Message;
  const std::string Named = " \"" + Subject + "\"";
  if (!Subject.empty())
    if (const std::size_t At = Text.find(Named); At != std::string::npos)
      Text.erase(At, Named.size());
  // A message from a library may carry line breaks; the error stays one line.
  for (const char C : Text)
    Line.push_back(C == '\n' || C == '\r' ? ' ' : C);
  while (!Line.empty() && Line.back() == ' ')
    Line.pop_back();
  return Line;
}

std::string Describe(const std::exception& E) {
  const std::string What = E.what();
  if (dynamic_cast<const platform::EFOpenError*>(&E) != nullptr)
    return What + "; check the name, and that it is a file you may read";
  if (dynamic_cast<const platform::EFCreateError*>(&E) != nullptr)
    return What + "; check that the folder exists and that you may write in it";
  return What;
}

void ReportError(const std::string& Subject, const std::string& Message) {
  const std::string Line = ErrorLine(Subject, Message) + "\n";
  std::fputs(Line.c_str(), stderr);
}

}  // namespace cli
