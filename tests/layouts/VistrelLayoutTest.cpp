#include <gtest/gtest.h>

#include <string>

#include "component/Vistrl.h"
#include "component/VistrlPublished.h"
#include "platform/Layouts.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::ELayoutError;
using platform::TClassRegistry;
using platform::TPublisher;
using platform::TWinControl;

// The root of the layouts. Vistrel1 is filled by the reader through the published field, and
// Clicked keeps its sender so that a test can tell that the event arrived.
class THost : public TWinControl {
 public:
  explicit THost(TComponent* AOwner) : TWinControl(AOwner) {}
  TVistrel* Vistrel1 = nullptr;
  void Clicked(platform::TObject* Sender) { Sender_ = Sender; }
  platform::TObject* Sender_ = nullptr;
};

class VistrelLayoutTest : public ::testing::Test {
 protected:
  // The strings given here are the names the layout text uses. Find runs after
  // RegisterVistrelClass, so it sees whatever that call has registered.
  VistrelLayoutTest() {
    RegisterVistrelClass(Registry);
    TPublisher<THost>(Registry.Register<THost>("THost", Registry.Find("TWinControl"), false))
        .Field("Vistrel1", &THost::Vistrel1)
        .Handler("Clicked", &THost::Clicked);
  }

  // Properties must end with a newline, because the closing "end" is appended directly after it.
  static std::string Layout(const std::string& Properties) {
    return "object Host: THost\n  object Vistrel1: TVistrel\n" + Properties + "  end\nend\n";
  }

  TClassRegistry Registry;
  THost Host{nullptr};
};

TEST_F(VistrelLayoutTest, PublishedPropertiesAndEventsAreSet) {
  platform::ReadLayout(Layout("    Left = 10\n    Top = 12\n    Width = 240\n    Height = 180\n"
                              "    Align = alClient\n    Visible = False\n    Enabled = False\n"
                              "    ShowHint = True\n    DragMode = dmAutomatic\n"
                              "    DragCursor = -3\n    OnClick = Clicked\n"
                              "    Bitmap.Data = {\n      00000000}\n"),
                       Host, Registry);
  TVistrel* V = Host.Vistrel1;
  ASSERT_NE(V, nullptr);
  // Rect holds edges, not sizes: 10 + 240 = 250 and 12 + 180 = 192.
  EXPECT_EQ(V->BoundsRect(), platform::Rect(10, 12, 250, 192)) << "an invisible control stays put";
  EXPECT_EQ(V->Align(), platform::alClient);
  EXPECT_FALSE(V->Visible());
  EXPECT_FALSE(V->Enabled());
  EXPECT_TRUE(V->ShowHint());
  EXPECT_EQ(V->DragMode(), platform::dmAutomatic);
  EXPECT_EQ(V->DragCursor(), -3);
  EXPECT_TRUE(V->Bitmap()->Empty()) << "a count of 0 is an empty picture";
  ASSERT_TRUE(V->OnClick);
  V->OnClick(V);
  EXPECT_EQ(Host.Sender_, V);
}

TEST_F(VistrelLayoutTest, AboutStringsAreAcceptedAndChangeNothing) {
  platform::ReadLayout(Layout("    About.Strings = (\n      'Someone else'\n      'entirely')\n"),
                       Host, Registry);
  // The two strings in the layout neither replace nor extend the eight that the component has.
  ASSERT_EQ(Host.Vistrel1->About()->Count(), 8);
  EXPECT_EQ(Host.Vistrel1->About()->Strings(0), "Component: TVistrel");
}

TEST_F(VistrelLayoutTest, BitmapDataWhoseCountDisagreesIsRefused) {
  struct TCase {
    const char* Data;
    const char* Message;
  };
  // The count is little-endian: 000000FF is 0xFF000000, or 4278190080, not 255.
  const TCase Cases[] = {
      {"0300",
       "Line 4: cannot set property 'Bitmap.Data' of TVistrel: the bitmap data holds 2 "
       "bytes, too few for its 4-byte count"},
      {"02000000 AA",
       "Line 4: cannot set property 'Bitmap.Data' of TVistrel: the bitmap data "
       "holds 1 bytes after its count of 2"},
      {"01000000 AABB",
       "Line 4: cannot set property 'Bitmap.Data' of TVistrel: the bitmap data "
       "holds 2 bytes after its count of 1"},
      {"000000FF",
       "Line 4: cannot set property 'Bitmap.Data' of TVistrel: the bitmap data holds 0 "
       "bytes after its count of 4278190080"},
  };
  for (const TCase& Case : Cases) {
    try {
      platform::ReadLayout(
          Layout("    Width = 3\n    Bitmap.Data = {\n\n      " + std::string(Case.Data) + "}\n"),
          Host, Registry);
      ADD_FAILURE() << Case.Data;
    } catch (const ELayoutError& E) {
      EXPECT_EQ(E.Message(), Case.Message);
    }
    // A refused layout leaves nothing behind, which also lets the next case start from the same
    // empty Host.
    EXPECT_EQ(Host.ComponentCount(), 0);
    EXPECT_EQ(Host.Vistrel1, nullptr);
  }
}

TEST_F(VistrelLayoutTest, BitmapDataLoadsTheWindowsBitmapAfterItsCount) {
  // A 2 x 2 picture, 24 bits per pixel, rows bottom-up and padded to 8 bytes.
  platform::ReadLayout(
      Layout("    Bitmap.Data = {\n"
             "      46000000424D46000000000000003600000028000000\n"
             "      0200000002000000010018000000000010000000130B\n"
             "      0000130B0000000000000000000001020304050600000708090A0B0C0000}\n"),
      Host, Registry);
  // The count 46000000 is 70: 54 bytes of headers and two rows of 8.
  const platform::TBitmap& B = *Host.Vistrel1->Bitmap();
  ASSERT_EQ(B.Width(), 2);
  ASSERT_EQ(B.Height(), 2);
  EXPECT_EQ(testing_support::PixelAt(B, 0, 1), (TPixelRec{1, 2, 3})) << "bottom left";
  EXPECT_EQ(testing_support::PixelAt(B, 1, 1), (TPixelRec{4, 5, 6}));
  EXPECT_EQ(testing_support::PixelAt(B, 0, 0), (TPixelRec{7, 8, 9})) << "top left";
  EXPECT_EQ(testing_support::PixelAt(B, 1, 0), (TPixelRec{10, 11, 12}));
}

TEST_F(VistrelLayoutTest, BitmapDataThatIsNoBitmapIsRefusedWithTheCodecsWord) {
  try {
    // The count of 4 matches the four bytes after it, so the refusal has to come from decoding
    // them.
    platform::ReadLayout(Layout("    Bitmap.Data = {04000000 41424344}\n"), Host, Registry);
    FAIL();
  } catch (const ELayoutError& E) {
    const std::string Prefix = "Line 3: cannot set property 'Bitmap.Data' of TVistrel: ";
    EXPECT_EQ(E.Message().substr(0, Prefix.size()), Prefix);
    // The decoder's own words are not pinned here, only that some follow the prefix.
    EXPECT_GT(E.Message().size(), Prefix.size());
  }
}

}  // namespace
}  // namespace Vistrl
