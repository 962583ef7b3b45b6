/*
 * Lets stored layout data reach TVistrel: registration publishes two readers, each of which builds
 * a local platform object from one stored value and passes its address to a setter.
 */
#include "component/VistrlPublished.h"

#include <sstream>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "platform/Controls.h"

namespace Vistrl {

using namespace platform;

namespace {

void LoadBitmapData(TVistrel& V, const std::vector<std::uint8_t>& Data) {
  if (Data.size() < 4)
    throw EReadError("the bitmap data holds " + std::to_string(Data.size()) +
                     " bytes, too few for its 4-byte count");
  // Low byte first on any host: 2, 1, 0, 0 gives 258. Widening before the shift keeps a top byte
  // from 128 on out of a sign bit.
  const std::uint32_t Count = std::uint32_t{Data[0]} | std::uint32_t{Data[1]} << 8 |
                              std::uint32_t{Data[2]} << 16 | std::uint32_t{Data[3]} << 24;
  // The size test above keeps this subtraction from wrapping.
  if (Count != Data.size() - 4)
    throw EReadError("the bitmap data holds " + std::to_string(Data.size() - 4) +
                     " bytes after its count of " + std::to_string(Count));
  TBitmap Picture;
  // A zero count skips parsing, and SetBitmap still receives the default-constructed picture.
  if (Count > 0) {
    std::istringstream In(std::string(Data.begin() + 4, Data.end()));
    Picture.LoadFromStream(In);
  }
  V.SetBitmap(&Picture);
}

void AssignAbout(TVistrel& V, const std::vector<std::string>& Lines) {
  TStringList List;
  for (const std::string& Line : Lines)
    List.Add(Line);
  V.SetAbout(&List);
}

}  // namespace

void RegisterVistrelClass(TClassRegistry& Registry) {
  if (Registry.Find(typeid(TVistrel)) != nullptr) return;
  // Must precede the TGraphicControl lookup below, which supplies the parent class.
  RegisterControlClasses(Registry);
  TPublisher<TVistrel> P(
      Registry.Register<TVistrel>("TVistrel", Registry.Find(typeid(TGraphicControl))));
  P.Strings("About.Strings", AssignAbout).Binary("Bitmap.Data", LoadBitmapData);
  PublishAlign(P);
  PublishVisibility(P);
  PublishMouse(P);
}

}  // namespace Vistrl
