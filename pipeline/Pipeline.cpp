// The held form, and the choice between it and the bands.
#include "pipeline/Pipeline.h"

#include <istream>
#include <ostream>

#include "platform/Graphics.h"
#include "platform/pictures/MetadataBlocks.h"

namespace Pipeline {

namespace fs = std::filesystem;

std::shared_ptr<platform::TBitmap> LoadPicture(const fs::path& File) {
  auto Picture = std::make_shared<platform::TBitmap>();
  Picture->LoadFromFile(File);
  return Picture;
}

void LoadPictures(std::vector<TStep>& Chain, std::string& Failed) {
  Vistrl::Ops::ResolvePictures(
      Chain, [](const std::string& File) { return LoadPicture(File); }, Failed);
}

namespace {

std::string Shown(const fs::path& File, const std::string& Name) {
  return Name.empty() ? File.string() : Name;
}

}  // namespace

TOutcome Run(const TSource& Source, const TTarget& Target, std::vector<TStep> Chain,
             const TOptions& Options, std::string& Failed) {
  const std::string InputName = Shown(Source.File, Source.Shown);
  const std::string OutputName = Shown(Target.File, Target.Shown);
  const auto Cancelled = [&] {
    return Options.Cancel != nullptr && Options.Cancel->load(std::memory_order_relaxed);
  };
  Failed = OutputName;
  const platform::TPictureFormat Format =
      Target.Format ? *Target.Format : platform::SavedFormat(Target.File);
  Failed = InputName;
  TOutcome Outcome;
  if (Options.Bands && Source.Stream == nullptr && Target.Stream == nullptr) {
    // The blocks the read would keep, found without reading the pixels: a PNG's chunks
    // after its rows are among them, and go out before the rows, where the held form's save
    // puts every block.
    const platform::TPictureMetadata Carried =
        Options.Strip ? platform::TPictureMetadata{}
                      : platform::MetadataFor(platform::MetadataOfFile(Source.File), Format);
    fs::path Picture;
    try {
      if (RunBanded(Source.File, Target.File, Chain, Options, Picture, Carried)) {
        Outcome.Banded = true;
        Outcome.Dropped = Carried.Dropped;
        return Outcome;
      }
    } catch (...) {
      Failed = Picture == Source.File   ? InputName
               : Picture == Target.File ? OutputName
                                        : Picture.string();
      throw;
    }
  }
  LoadPictures(Chain, Failed);
  Failed = InputName;
  if (Cancelled()) throw ECancelled();
  Vistrl::TVistrel V(nullptr);
  platform::TBitmap& Bits = *V.Bitmap();
  if (Source.Stream != nullptr)
    Bits.LoadFromStream(*Source.Stream);
  else
    Bits.LoadFromFile(Source.File);
  Bits.SetMetadata(Options.Strip ? platform::TPictureMetadata{}
                                 : platform::MetadataFor(Bits.Metadata(), Format));
  // A picture read with alpha keeps it in a PNG output, opaque or not, as the bands must
  // choose RGBA before they have seen its pixels.
  Bits.SetKeepsOpaqueAlpha(Bits.HasAlpha());
  // The buffer is not held: a chain on pictures with alpha runs on four channels of its own.
  if (Options.Apply)
    Options.Apply(V, Chain);
  else
    Vistrl::Ops::RunWhole(V, Chain);
  if (Cancelled()) throw ECancelled();
  Bits.SetBackground(Options.Background);
  if (Options.Flatten) Bits.Flatten(Options.Background);
  Outcome.Composited = Format == platform::TPictureFormat::Jpeg && Bits.Translucent();
  Failed = OutputName;
  Bits.SetJpegQuality(Options.JpegQuality);
  if (Target.Stream != nullptr) {
    Bits.SaveToStream(*Target.Stream, Format);
    Target.Stream->flush();
    if (!*Target.Stream) throw platform::EWriteError("Stream write error");
  } else {
    Bits.SaveToFile(Target.File, Options.FollowLinks);
  }
  if (Options.Progress) Options.Progress(Bits.Height(), Bits.Height());
  Outcome.Dropped = Bits.Metadata().Dropped;
  Failed.clear();
  return Outcome;
}

}  // namespace Pipeline
