// The harness's entry point without libFuzzer: replays kept inputs as ordinary tests,
// replays the harness's own seeds, or writes the seeds as a starting corpus.
//
//   <harness>_replay FILE|DIR...          every file given, and every file in each DIR
//   <harness>_replay --seeds              every seed
//   <harness>_replay --write-seeds DIR    the seeds as DIR/seed-NNN
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

void Run(const std::vector<std::uint8_t>& Input) {
  // A copy of exactly the input's size, so that the sanitizers see a read past its end.
  std::vector<std::uint8_t> Exact(Input);
  LLVMFuzzerTestOneInput(Exact.data(), Exact.size());
}

std::vector<std::uint8_t> ReadFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(In),
                                   std::istreambuf_iterator<char>());
}

int WriteSeeds(const fs::path& Dir) {
  fs::create_directories(Dir);
  const fuzz::TSeeds Seeds = FuzzSeeds();
  for (std::size_t I = 0; I < Seeds.size(); ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "seed-%03zu", I);
    std::ofstream Out(Dir / Name, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Seeds[I].data()),
              static_cast<std::streamsize>(Seeds[I].size()));
    if (!Out) throw std::runtime_error("cannot write " + (Dir / Name).string());
  }
  std::cout << "wrote " << Seeds.size() << " seeds to " << Dir.string() << "\n";
  return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&Argc, &Argv);
  const std::vector<std::string> Args(Argv + 1, Argv + Argc);
  if (Args.size() == 2 && Args[0] == "--write-seeds") return WriteSeeds(Args[1]);
  if (Args.empty()) {
    std::cerr << "usage: " << Argv[0] << " FILE|DIR... | --seeds | --write-seeds DIR\n";
    return 2;
  }
  std::size_t Count = 0;
  for (const std::string& A : Args) {
    if (A == "--seeds") {
      for (const std::vector<std::uint8_t>& Seed : FuzzSeeds()) {
        Run(Seed);
        ++Count;
      }
      if (FuzzSeedsReplayed != nullptr) FuzzSeedsReplayed();
    } else if (fs::is_directory(A)) {
      std::vector<fs::path> Files;
      for (const fs::directory_entry& E : fs::directory_iterator(A))
        if (E.is_regular_file()) Files.push_back(E.path());
      std::sort(Files.begin(), Files.end());
      for (const fs::path& F : Files) {
        Run(ReadFile(F));
        ++Count;
      }
    } else {
      Run(ReadFile(A));
      ++Count;
    }
  }
  std::cout << "replayed " << Count << " inputs\n";
  return Count == 0 ? 1 : 0;
}
