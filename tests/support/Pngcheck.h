// pngcheck's verdict on the PNG files that tests write, the checker the writers answer to.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// pngcheck's verdict on a PNG file (bytes in any contiguous container): "" when it passes,
// its complaint otherwise.
template <class TBytes>
std::string PngcheckFault(const TBytes& File) {
  namespace fs = std::filesystem;
  static int Count = 0;
  const fs::path Path = fs::path(testing::TempDir()) / ("pngcheck-" + std::to_string(::getpid()) +
                                                        "-" + std::to_string(++Count) + ".png");
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(File.data()), static_cast<std::streamsize>(File.size()));
  const fs::path Report = Path.string() + ".txt";
  const int Status =
      std::system(("pngcheck -q '" + Path.string() + "' >'" + Report.string() + "' 2>&1").c_str());
  std::ostringstream Text;
  Text << std::ifstream(Report).rdbuf();
  const std::string Said = Text.str();
  fs::remove(Path);
  fs::remove(Report);
  return Status == 0 ? "" : Said.empty() ? "pngcheck failed" : Said;
}

inline bool HavePngcheck() {
  return std::system("command -v pngcheck >/dev/null 2>&1") == 0;
}

}  // namespace testing_support
