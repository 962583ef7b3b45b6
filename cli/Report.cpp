/*
 * Shapes the tool's messages for standard error and judges output names by extension and by what
 * they lead to. ErrorLine builds the text for both ReportError, which writes it, and NotCarried,
 * which returns it for the caller to write. Describe and OutputRefusal supply messages for the
 * same path.
 */
#include "cli/Report.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/pictures/FileMessages.h"

namespace cli {

std::string ErrorLine(const std::string& Subject, const std::string& Message) {
  std::string Line = "vistrel: " + Subject + ": ";
  // The library names the file too ('Cannot open file "x.png": ...'): once is enough.
  std::string Text = Message;
  // The leading space goes with the quoted name, so for x.png the text 'Cannot open file "x.png":
  // denied' becomes "Cannot open file: denied". The first match is removed, later ones stay.
  const std::string Named = " \"" + Subject + "\"";
  if (!Subject.empty())
    if (const std::size_t At = Text.find(Named); At != std::string::npos)
      Text.erase(At, Named.size());
  // A message from a library may carry line breaks; the error stays one line.
  for (const char C : Text)
    Line.push_back(C == '\n' || C == '\r' ? ' ' : C);
  // Trims the blanks left by a final line break; an empty message ends at the subject's colon.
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

std::string NotCarried(const std::string& Input, const std::vector<std::string>& Dropped) {
  std::string Lines;
  for (const std::string& Note : Dropped)
    Lines += ErrorLine(Input, "not carried: " + Note) + "\n";
  return Lines;
}

std::optional<platform::TPictureFormat> FormatOfName(const std::filesystem::path& Name) {
  // The part from the last dot counts: "a.b.PNG" gives ".png", while a file called just ".png" has
  // no extension and yields nullopt.
  std::string Extension = Name.extension().string();
  for (char& C : Extension)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Extension == ".bmp") return platform::TPictureFormat::Bmp;
  if (Extension == ".png") return platform::TPictureFormat::Png;
  if (Extension == ".jpg" || Extension == ".jpeg") return platform::TPictureFormat::Jpeg;
  return std::nullopt;
}

std::string OutputRefusal(const std::filesystem::path& Output) {
  struct stat Info {};
  if (::stat(Output.c_str(), &Info) != 0) return "";
  const std::string Why = platform::detail::NotRegular(Info.st_mode);
  return Why.empty() ? "" : "Cannot write file " + platform::detail::Quoted(Output) + ": " + Why;
}

void ReportError(const std::string& Subject, const std::string& Message) {
  const std::string Line = ErrorLine(Subject, Message) + "\n";
  std::fputs(Line.c_str(), stderr);
}

}  // namespace cli
