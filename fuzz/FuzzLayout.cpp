// The layout reader on arbitrary text, with the class library's control classes and the
// component registered: a refused layout raises ELayoutError and leaves no component
// behind; an accepted one gives components that can be taken down again.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "component/Vistrl.h"
#include "component/VistrlPublished.h"
#include "platform/Controls.h"
#include "platform/Layouts.h"

namespace {

using platform::TClassRegistry;
using platform::TComponent;
using platform::TObject;
using platform::TWinControl;

// A panel that layouts can create, with a caption for the string forms.
class TFuzzPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  std::string Caption;
};

// A form of the shape the demo's windows have: two published fields and two handlers.
class TFuzzForm : public TWinControl {
 public:
  using TWinControl::TWinControl;
  Vistrl::TVistrel* Vistrel1 = nullptr;
  TFuzzPanel* Panel1 = nullptr;
  void Click(TObject*) {}
  void Key(TObject*, char& K) { K = 0; }
};

TClassRegistry& Registry() {
  static TClassRegistry* R = [] {
    auto* Result = new TClassRegistry;
    platform::RegisterControlClasses(*Result);
    Vistrl::RegisterVistrelClass(*Result);
    platform::TPublisher<TFuzzPanel> Panel(
        Result->Register<TFuzzPanel>("TFuzzPanel", Result->Find("TWinControl")));
    Panel.String("Caption", [](TFuzzPanel& P, const std::string& V) { P.Caption = V; });
    platform::PublishAlign(Panel);
    platform::PublishTabOrder(Panel);
    platform::TPublisher<TFuzzForm>(
        Result->Register<TFuzzForm>("TFuzzForm", Result->Find("TWinControl"), false))
        .Field("Vistrel1", &TFuzzForm::Vistrel1)
        .Field("Panel1", &TFuzzForm::Panel1)
        .Handler("Click", &TFuzzForm::Click)
        .Handler("Key", &TFuzzForm::Key);
    return Result;
  }();
  return *R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text = fuzz::AsText(Data, Size);
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  {
    TFuzzForm Form(nullptr);
    try {
      platform::ReadLayout(Text, Form, Registry());
      fuzz::Check(Form.Vistrel1 != nullptr && Form.Panel1 != nullptr,
                  "an accepted layout left a published field empty", Text);
      // The component read from the layout works: its picture can be held and released.
      if (!Form.Vistrel1->Bitmap()->Empty()) {
        Form.Vistrel1->LogicalNot();
        fuzz::Check(!Form.Vistrel1->PixelAccess(), "an operation left the buffer held", Text);
      }
    } catch (const platform::ELayoutError&) {
      fuzz::Check(Form.ComponentCount() == 0, "a refused layout left components behind", Text);
      fuzz::Check(Form.Vistrel1 == nullptr && Form.Panel1 == nullptr,
                  "a refused layout left a field set", Text);
    }
  }
  fuzz::Check(platform::GetMemBlocksInUse() == Blocks, "a memory block outlived the form", Text);
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  // A one-pixel picture behind its count: a 58-byte "BM" file of one 24-bit pixel.
  const std::string Picture =
      "3A000000424D3A000000000000003600000028000000010000000100000001001800000000000400000000"
      "000000000000000000000000000000FF804000";
  return fuzz::SeedsOfTexts({
      "object Form: TFuzzForm\n"
      "  Left = 10\n"
      "  object Panel1: TFuzzPanel\n"
      "    Caption = 'It''s'#9'here' +\n"
      "      ' and there'\n"
      "    Align = alTop\n"
      "    TabOrder = 0\n"
      "    Height = 20\n"
      "    object Vistrel1: TVistrel\n"
      "      Left = 2\n"
      "      Visible = True\n"
      "      Bitmap.Data = {\n"
      "        " +
          Picture +
          "}\n"
          "      About.Strings = (\n"
          "        'Component: TVistrel'\n"
          "        'Version: 1.2')\n"
          "      OnClick = Click\n"
          "    end\n"
          "  end\n"
          "end\n",
      "object Form: TFuzzForm\n"
      "  object Vistrel1: TVistrel\n"
      "    Align = alClient\n"
      "  end\n"
      "  object Panel1: TFuzzPanel\n"
      "    Align = alLeft\n"
      "  end\n"
      "end\n",
      "object Form: TFuzzForm\n  Widht = 3\nend\n",
      "object Form: TFuzzForm\n  object X: TNoSuchClass\n  end\nend\n",
  });
}
