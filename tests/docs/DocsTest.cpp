// The documentation against the code it describes: the README's example is the program the
// consumer tests build and run, every file the pages link to exists, and the gallery shows
// every operation the component has; its commands survive a shell, and it gives the license.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SourceDir = VISTREL_SOURCE_DIR;

std::string ReadText(const fs::path& Name) {
  std::ifstream In(SourceDir / Name, std::ios::binary);
  if (!In) throw std::runtime_error("cannot open " + (SourceDir / Name).string());
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The text between the line Begin and the line End, both excluded; empty when either is
// missing.
std::string Between(const std::string& Text, const std::string& Begin, const std::string& End) {
  const std::size_t From = Text.find(Begin + "\n");
  if (From == std::string::npos) return {};
  const std::size_t First = From + Begin.size() + 1;
  const std::size_t To = Text.find("\n" + End + "\n", First);
  if (To == std::string::npos) return {};
  return Text.substr(First, To + 1 - First);
}

TEST(Readme, ExampleIsTheProgramTheTestsRun) {
  const std::string Readme = ReadText("README.md");
  const std::string Block =
      Between(Readme, "<!-- begin docs/example.cpp -->", "<!-- end docs/example.cpp -->");
  ASSERT_FALSE(Block.empty()) << "README.md lacks the markers around the example";
  EXPECT_EQ(Block, "```cpp\n" + ReadText("docs/example.cpp") + "```\n")
      << "copy docs/example.cpp into README.md between the markers";
}

// Links and images of a markdown page, [text](target) and ![text](target), that point into
// the source tree.
std::vector<std::string> LocalTargets(const std::string& Page) {
  std::vector<std::string> Targets;
  for (std::size_t At = Page.find("]("); At != std::string::npos; At = Page.find("](", At + 2)) {
    const std::size_t First = At + 2;
    const std::size_t Close = Page.find_first_of(") \n", First);
    if (Close == std::string::npos || Page[Close] != ')') continue;
    const std::string Target = Page.substr(First, Close - First);
    if (Target.empty() || Target.starts_with("http://") || Target.starts_with("https://") ||
        Target.starts_with("#"))
      continue;
    Targets.push_back(Target.substr(0, Target.find('#')));
  }
  return Targets;
}

// The commands the README shows run as printed: no hexadecimal "$F0" for the shell to take
// as a variable, except inside quotes.
TEST(Readme, CommandsSurviveAShell) {
  const std::string Readme = ReadText("README.md");
  std::size_t Commands = 0;
  for (std::size_t At = Readme.find("```sh\n"); At != std::string::npos;
       At = Readme.find("```sh\n", At + 1)) {
    const std::size_t End = Readme.find("```\n", At + 6);
    std::istringstream Block(Readme.substr(At + 6, End - At - 6));
    for (std::string Line; std::getline(Block, Line);) {
      ++Commands;
      bool Quoted = false;
      for (std::size_t I = 0; I + 1 < Line.size() && Line[I] != '#'; ++I) {
        if (Line[I] == '\'') Quoted = !Quoted;
        EXPECT_FALSE(!Quoted && Line[I] == '$' &&
                     std::isxdigit(static_cast<unsigned char>(Line[I + 1])))
            << Line;
      }
    }
  }
  EXPECT_GT(Commands, 5u);
}

// Whoever finds the code can tell what they may do with it.
TEST(Readme, TheLicenseIsMitAndTheReadmeSaysSo) {
  EXPECT_EQ(ReadText("LICENSE").rfind("MIT License\n", 0), 0u);
  const std::string Readme = ReadText("README.md");
  const std::size_t Section = Readme.find("\n## License\n");
  ASSERT_NE(Section, std::string::npos);
  EXPECT_NE(Readme.find("(LICENSE)", Section), std::string::npos);
}

// The README's measured figures are written by scripts/figures: every one it holds is one
// the script measures (else it would go stale unseen), closed where it ends, with a value.
TEST(Readme, EveryFigureIsOneTheFiguresScriptWrites) {
  const std::string Readme = ReadText("README.md");
  const std::string Script = ReadText("scripts/figures");
  const std::string Open = "<!-- figure ", Close = "<!-- /figure -->";
  std::size_t Figures = 0;
  for (std::size_t At = Readme.find(Open); At != std::string::npos;
       At = Readme.find(Open, At + 1)) {
    const std::size_t NameEnd = Readme.find(" -->", At);
    ASSERT_NE(NameEnd, std::string::npos);
    const std::string Name = Readme.substr(At + Open.size(), NameEnd - At - Open.size());
    const std::size_t End = Readme.find(Close, NameEnd);
    ASSERT_NE(End, std::string::npos) << Name << " is never closed";
    const std::string Value = Readme.substr(NameEnd + 4, End - NameEnd - 4);
    EXPECT_FALSE(Value.empty()) << Name;
    EXPECT_EQ(Value.find(Open), std::string::npos) << Name << " holds another figure";
    EXPECT_NE(Script.find("\"" + Name + "="), std::string::npos)
        << "scripts/figures does not measure " << Name;
    ++Figures;
  }
  EXPECT_GE(Figures, 8u) << "the figures' markers are gone from README.md";
}

TEST(Pages, EveryLinkedFileExists) {
  for (const fs::path Page : {"README.md", "docs/gallery.md"}) {
    const std::vector<std::string> Targets = LocalTargets(ReadText(Page));
    EXPECT_FALSE(Targets.empty()) << Page << " links to nothing: the link pattern is broken";
    for (const std::string& Target : Targets) {
      const fs::path File = (Page.parent_path() / Target).lexically_normal();
      EXPECT_TRUE(fs::exists(SourceDir / File)) << Page << " links to missing " << File;
    }
  }
}

// The public operations of TVistrel: the procedures of its public section other than the
// property writers and the pixel accessors.
std::vector<std::string> PublicOperations() {
  const std::string Header = ReadText("component/Vistrl.h");
  const std::size_t Class = Header.find("class TVistrel ");
  const std::size_t Public = Header.find(" public:", Class);
  const std::size_t End = Header.find(" protected:", Public);
  if (Class == std::string::npos || Public == std::string::npos || End == std::string::npos)
    return {};
  const std::string Section = Header.substr(Public, End - Public);
  std::vector<std::string> Names;
  const std::string Lead = "\n  void ";
  for (std::size_t At = Section.find(Lead); At != std::string::npos;
       At = Section.find(Lead, At + 1)) {
    const std::size_t First = At + Lead.size();
    const std::size_t Paren = Section.find('(', First);
    const std::string Name = Section.substr(First, Paren - First);
    if (Name.find_first_of(" \n") == std::string::npos && !Name.starts_with("Set") &&
        !Name.starts_with("Get"))
      Names.push_back(Name);
  }
  return Names;
}

TEST(Gallery, ShowsEveryPublicOperation) {
  const std::vector<std::string> Operations = PublicOperations();
  // The reading of the header must find what is known to be there.
  for (const char* Known : {"Add", "Mirror", "Erode", "AlphaBlend"})
    ASSERT_NE(std::find(Operations.begin(), Operations.end(), Known), Operations.end()) << Known;
  const std::string Gallery = ReadText("docs/gallery.md");
  for (const std::string& Name : Operations)
    EXPECT_NE(Gallery.find("`" + Name + "("), std::string::npos)
        << "docs/gallery.md does not show " << Name << "; add it to tools/MakeGallery.cpp";
}

}  // namespace
