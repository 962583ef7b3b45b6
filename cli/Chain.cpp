#include "cli/Chain.h"

#include <string>

#include "pipeline/Pipeline.h"

namespace cli {

void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed) {
  std::string Name;
  try {
    Pipeline::LoadPictures(Chain, Name);
  } catch (...) {
    Failed = Name;
    throw;
  }
  Failed.clear();
}

void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain) {
  try {
    Vistrl::Ops::Run(V, Chain);
  } catch (const Vistrl::EVTBitmapSize& E) {
    const auto Size = [](const platform::TBitmap& B) {
      return std::to_string(B.Width()) + " x " + std::to_string(B.Height());
    };
    const platform::TBitmap& Picture = *V.Bitmap();
    for (const TStep& Step : Chain)
      for (const Vistrl::Ops::TValue& Arg : Step.Args)
        if (Arg.Picture &&
            (Arg.Picture->Width() != Picture.Width() || Arg.Picture->Height() != Picture.Height()))
          throw platform::Exception(std::string(E.what()) + " The picture is " + Size(Picture) +
                                    ", " + Arg.Word + " " + Size(*Arg.Picture) + ": " +
                                    Step.Operation->Name +
                                    " needs a second picture of the same size.");
    throw;
  }
}

}  // namespace cli
