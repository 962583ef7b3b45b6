/*
 * Loads one layout that nests a menu, a panel and a page control with many kinds of control, shows
 * the form, and checks that it is visible and that nothing was reported as an error. Taking the
 * controls down again is left to the fixture's TearDown, which destroys the application's
 * components.
 */
#include <QTest>

#include "component/Vistrl.h"
#include "component/VistrlPublished.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtMenus.h"
#include "qt/QtTestSupport.h"

namespace platform {
namespace {

class TSmokeForm : public TForm {
 public:
  using TForm::TForm;
  // The layout contains a TVistrel, so its class is registered before the layout is read. No
  // handlers are published, as the layout names none.
  static void Publish(TClassInfo&) { Vistrl::RegisterVistrelClass(); }
};

using Smoke = testing_support::QtTest;

TEST_F(Smoke, EveryControlComesUpAndGoes) {
  TSmokeForm* F = nullptr;
  Application->CreateForm(F, R"(object F: TSmokeForm
  Caption = 'Smoke'
  ClientWidth = 400
  ClientHeight = 300
  Menu = M
  object M: TMainMenu
    object File1: TMenuItem
      Caption = 'File'
      object Exit1: TMenuItem
        Caption = 'E&xit'
        ShortCut = 32883
      end
    end
  end
  object P: TPanel
    Align = alTop
    Height = 100
    object B: TBevel
      Left = 1
      Top = 1
      Width = 50
      Height = 50
      Shape = bsFrame
    end
    object V: TVistrel
      Left = 3
      Top = 3
    end
  end
  object PC: TPageControl
    Align = alClient
    ActivePage = T2
    object T1: TTabSheet
      Caption = 'One'
      object E: TEdit
        Text = '1'
      end
      object L: TLabel
        Caption = 'Label'
      end
    end
    object T2: TTabSheet
      Caption = 'Two'
      object R: TRadioGroup
        Columns = 2
        ItemIndex = 0
        Items.Strings = (
          'A'
          'B'
          'C')
      end
      object G: TGroupBox
        Caption = 'G'
        object TB: TTrackBar
          Max = 100
          Position = 50
        end
      end
      object Mm: TMemo
        Lines.Strings = (
          'x'
          '')
      end
      object Bt: TButton
        Caption = 'OK'
      end
    end
  end
end
)");
  ASSERT_NE(F, nullptr);
  F->Show();
  QApplication::processEvents();
  EXPECT_TRUE(F->Window()->isVisible());
  EXPECT_EQ(F->Caption(), "Smoke");
  // An exception stopped by the dispatch during showing or painting would not reach the test; it
  // would be visible only here.
  EXPECT_TRUE(Reports.empty());
}

}  // namespace
}  // namespace platform
