// libjpeg-turbo's own decoder program, djpeg (Debian's libjpeg-turbo-progs), on the JPEG
// files the tests write, as pngcheck checks the PNG files: any warning it gives (data it
// could not read, a marker or segment it found out of place) is a fault of our writer, which
// the library reading the file back itself may pass over.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// File as the shell reads it, quotes and all.
inline std::string ShellWord(const std::string& Text) {
  std::string Word = "'";
  for (const char C : Text)
    Word += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Word + "'";
}

// What djpeg says of File: "" where it decodes it whole without a word.
inline std::string DjpegFault(const std::filesystem::path& File) {
  static const bool Installed = std::system("command -v djpeg >/dev/null 2>&1") == 0;
  if (!Installed) return "djpeg is not installed (Debian package libjpeg-turbo-progs)";
  static int Count = 0;
  const std::filesystem::path Said =
      std::filesystem::path(testing::TempDir()) /
      ("djpeg-" + std::to_string(::getpid()) + "-" + std::to_string(++Count) + ".txt");
  const int Status = std::system(("djpeg -outfile /dev/null " + ShellWord(File.string()) + " >" +
                                  ShellWord(Said.string()) + " 2>&1")
                                     .c_str());
  std::ostringstream Text;
  Text << std::ifstream(Said).rdbuf();
  std::filesystem::remove(Said);
  if (Status == 0 && Text.str().empty()) return "";
  return Text.str().empty() ? "djpeg failed" : Text.str();
}

// The same, on a file's bytes.
inline std::string DjpegFault(const std::vector<std::uint8_t>& Bytes) {
  static int Count = 0;
  const std::filesystem::path Path =
      std::filesystem::path(testing::TempDir()) /
      ("djpeg-in-" + std::to_string(::getpid()) + "-" + std::to_string(++Count) + ".jpg");
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  std::string Fault = DjpegFault(Path);
  std::filesystem::remove(Path);
  return Fault;
}

}  // namespace testing_support
