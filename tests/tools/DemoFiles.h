// The committed demo data as the tests read it.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace demo_files {

// Finds demo files by name under the source tree and reads them whole in binary, so that line ends
// and bytes arrive unchanged; a file that cannot be opened throws instead of reading as empty.
inline std::string DemoPath(const std::string& Name) {
  return std::string(VISTREL_SOURCE_DIR) + "/demo/" + Name;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& Name) {
  std::ifstream In(DemoPath(Name), std::ios::binary);
  if (!In) throw std::runtime_error("cannot open " + DemoPath(Name));
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& Name) {
  const auto Bytes = ReadBytes(Name);
  return {Bytes.begin(), Bytes.end()};
}

}  // namespace demo_files
