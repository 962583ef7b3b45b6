// A folder of a test's own in the system's temporary folder, made before the test and removed
// with everything in it after, and the names of what it holds: a run that fails must leave no
// file behind, a temporary one least of all.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class TFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir =
        std::filesystem::temp_directory_path() / ("vistrel-pipeline-" + std::to_string(::getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // The files in Dir, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> N;
    for (const auto& E : std::filesystem::directory_iterator(Dir))
      N.push_back(E.path().filename().string());
    std::sort(N.begin(), N.end());
    return N;
  }

  std::filesystem::path Dir;
};

}  // namespace testing_support
