#include "cli/Chain.h"

#include <string>

namespace cli {

void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed) {
  std::string Name;
  try {
    Vistrl::Ops::ResolvePictures(
        Chain,
        [](const std::string& File) {
          auto Picture = std::make_shared<platform::TBitmap>();
          Picture->LoadFromFile(File);
          return Picture;
        },
        Name);
  } catch (...) {
    Failed = Name;
    throw;
  }
  Failed.clear();
}

}  // namespace cli
