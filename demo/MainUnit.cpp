#include "demo/MainUnit.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "component/VistrlPublished.h"
#include "demo/AbtUnit.h"
#include "demo/WaitUnit.h"

namespace MainUnit {

using namespace platform;

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(TComponent* AOwner) : TForm(AOwner) {}

TMainForm::~TMainForm() = default;

void TMainForm::Publish(TClassInfo& Info) {
  // The layout places two TVistrel components.
  Vistrl::RegisterVistrelClass();
  TPublisher<TMainForm>(Info)
      .Field("MainMenu", &TMainForm::MainMenu)
      .Field("Panel1", &TMainForm::Panel1)
      .Field("PageControl1", &TMainForm::PageControl1)
      .Field("TabSheet1", &TMainForm::TabSheet1)
      .Field("TabSheet2", &TMainForm::TabSheet2)
      .Field("TabSheet3", &TMainForm::TabSheet3)
      .Field("TabSheet4", &TMainForm::TabSheet4)
      .Field("TabSheet5", &TMainForm::TabSheet5)
      .Field("Vistrel1", &TMainForm::Vistrel1)
      .Field("Bevel1", &TMainForm::Bevel1)
      .Field("Vistrel2", &TMainForm::Vistrel2)
      .Field("Bevel2", &TMainForm::Bevel2)
      .Field("File1", &TMainForm::File1)
      .Field("About1", &TMainForm::About1)
      .Field("N1", &TMainForm::N1)
      .Field("Exit1", &TMainForm::Exit1)
      .Field("Panel2", &TMainForm::Panel2)
      .Field("Button1", &TMainForm::Button1)
      .Field("Button2", &TMainForm::Button2)
      .Field("Button3", &TMainForm::Button3)
      .Field("Button4", &TMainForm::Button4)
      .Field("Button5", &TMainForm::Button5)
      .Field("Button6", &TMainForm::Button6)
      .Field("Button7", &TMainForm::Button7)
      .Field("Button8", &TMainForm::Button8)
      .Field("Button9", &TMainForm::Button9)
      .Field("Button10", &TMainForm::Button10)
      .Field("Button11", &TMainForm::Button11)
      .Field("Button12", &TMainForm::Button12)
      .Field("Button13", &TMainForm::Button13)
      .Field("Button14", &TMainForm::Button14)
      .Field("Bevel3", &TMainForm::Bevel3)
      .Field("Edit1", &TMainForm::Edit1)
      .Field("Button15", &TMainForm::Button15)
      .Field("Button16", &TMainForm::Button16)
      .Field("Button17", &TMainForm::Button17)
      .Field("Bevel4", &TMainForm::Bevel4)
      .Field("Button18", &TMainForm::Button18)
      .Field("Button19", &TMainForm::Button19)
      .Field("Button20", &TMainForm::Button20)
      .Field("Button21", &TMainForm::Button21)
      .Field("Button22", &TMainForm::Button22)
      .Field("Button23", &TMainForm::Button23)
      .Field("Button24", &TMainForm::Button24)
      .Field("Button25", &TMainForm::Button25)
      .Field("Edit2", &TMainForm::Edit2)
      .Field("RadioGroup1", &TMainForm::RadioGroup1)
      .Field("GroupBox1", &TMainForm::GroupBox1)
      .Field("TrackBar1", &TMainForm::TrackBar1)
      .Field("Button26", &TMainForm::Button26)
      .Field("Label1", &TMainForm::Label1)
      .Field("Label2", &TMainForm::Label2)
      .Handler("Exit1Click", &TMainForm::Exit1Click)
      .Handler("Button2Click", &TMainForm::Button2Click)
      .Handler("Edit1KeyPress", &TMainForm::Edit1KeyPress)
      .Handler("Button3Click", &TMainForm::Button3Click)
      .Handler("Button4Click", &TMainForm::Button4Click)
      .Handler("Button7Click", &TMainForm::Button7Click)
      .Handler("Button5Click", &TMainForm::Button5Click)
      .Handler("Button6Click", &TMainForm::Button6Click)
      .Handler("Button8Click", &TMainForm::Button8Click)
      .Handler("Button9Click", &TMainForm::Button9Click)
      .Handler("Button10Click", &TMainForm::Button10Click)
      .Handler("FormCreate", &TMainForm::FormCreate)
      .Handler("Button1Click", &TMainForm::Button1Click)
      .Handler("Button11Click", &TMainForm::Button11Click)
      .Handler("Button12Click", &TMainForm::Button12Click)
      .Handler("Button13Click", &TMainForm::Button13Click)
      .Handler("Button14Click", &TMainForm::Button14Click)
      .Handler("About1Click", &TMainForm::About1Click)
      .Handler("Button15Click", &TMainForm::Button15Click)
      .Handler("Button16Click", &TMainForm::Button16Click)
      .Handler("Button17Click", &TMainForm::Button17Click)
      .Handler("Button20Click", &TMainForm::Button20Click)
      .Handler("Button21Click", &TMainForm::Button21Click)
      .Handler("Button22Click", &TMainForm::Button22Click)
      .Handler("Button23Click", &TMainForm::Button23Click)
      .Handler("Button24Click", &TMainForm::Button24Click)
      .Handler("Button25Click", &TMainForm::Button25Click)
      .Handler("Edit2KeyPress", &TMainForm::Edit2KeyPress)
      .Handler("Button26Click", &TMainForm::Button26Click)
      .Handler("TrackBar1Change", &TMainForm::TrackBar1Change);
}

void TMainForm::FormCreate(TObject*) {
  FSaved1 = std::make_unique<TBitmap>();
  FSaved2 = std::make_unique<TBitmap>();
  FSaved1->Assign(Vistrel1->Bitmap());
  FSaved2->Assign(Vistrel2->Bitmap());
}

// "Reload Image".
void TMainForm::Button1Click(TObject*) {
  Vistrel1->SetBitmap(FSaved1.get());
  Vistrel2->SetBitmap(FSaved2.get());
}

void TMainForm::About1Click(TObject*) {
  AbtUnit::AboutForm->ShowModal();
}

void TMainForm::Exit1Click(TObject*) {
  MainForm->Close();
}

void TMainForm::RunWithWaitDialog(const std::function<void(Vistrl::TVistrel&)>& Operation) {
  WaitUnit::WaitForm->Show();
  // No message is handled until the command ends: the dialog must paint now.
  WaitUnit::WaitForm->Update();
  try {
    Operation(*Vistrel1);
    Operation(*Vistrel2);
  } catch (...) {
    // Gone before the error box comes up.
    WaitUnit::WaitForm->Hide();
    throw;
  }
  WaitUnit::WaitForm->Hide();
}

// ---- The commands of the five pages, the two key filters and the track bar.

namespace {

using Vistrl::TVistrel;

// The keys the entry fields accept, as a set of the codes 0 to 63: code n at bit n mod 8 of
// byte n div 8. NUL, Ctrl+C (3), Backspace (8), Ctrl+V (22), Ctrl+X (24), "." and "0".."9".
constexpr std::uint8_t AcceptedKeys[8] = {0x09, 0x01, 0x40, 0x01, 0x00, 0x40, 0xFF, 0x03};

// The decimal separator of the user's settings is accepted too: where it is a comma, a
// fraction could not be typed otherwise.
bool Accepted(unsigned char Code) {
  if (Code == static_cast<unsigned char>(FormatSettings.DecimalSeparator)) return true;
  return Code <= 63 && (AcceptedKeys[Code / 8] >> (Code % 8) & 1) != 0;
}

// Lets Key through while the field's text, as it stands before the key, is empty or
// converts; discards it otherwise. So the key that spoils the text still goes in, and then
// every key is held back until the text is mended some other way.
template <class TConvert>
void FilterKey(const TEdit& Edit, char& Key, TConvert Convert) {
  if (!Accepted(static_cast<unsigned char>(Key))) {
    Key = 0;
    return;
  }
  const std::string Text = Edit.Text();
  const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= 32; };
  if (std::all_of(Text.begin(), Text.end(), Blank)) return;
  try {
    Convert(Text);
  } catch (const EConvertError&) {
    Key = 0;
  }
}

// The amount of Add and Subtract: the text's value rounded to an integer, ties to even,
// passed as its low 16 bits.
std::int16_t AmountOf(const TEdit& Edit) {
  const std::int32_t Value = RoundToInt32(StrToFloat(Edit.Text()));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(Value)));
}

// The factor of Multiply: the text's value stored as single precision.
float FactorOf(const TEdit& Edit) {
  return ToSingle(StrToFloat(Edit.Text()));
}

// A mask: the integer's low 8 bits.
std::uint8_t MaskOf(const TEdit& Edit) {
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(StrToInt(Edit.Text())));
}

// The contrast steps pass fixed single-precision constants, given by their bits.
float SingleOfBits(std::uint32_t Bits) {
  return std::bit_cast<float>(Bits);
}
const float ContrastUp = SingleOfBits(0x3F8E38E4);    // nearest to 10/9
const float ContrastDown = SingleOfBits(0x3F666666);  // nearest to 0.9

}  // namespace

// Negative.
void TMainForm::Button2Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.LogicalNot(); });
}

void TMainForm::Edit1KeyPress(TObject*, char& Key) {
  FilterKey(*Edit1, Key, [](const std::string& Text) { StrToFloat(Text); });
}

// Brighten.
void TMainForm::Button3Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Add(5); });
}

// Darken.
void TMainForm::Button4Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Add(-5); });
}

// Square.
void TMainForm::Button7Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Square(); });
}

// Contrast +.
void TMainForm::Button5Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Multiply(ContrastUp); });
}

// Contrast -.
void TMainForm::Button6Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Multiply(ContrastDown); });
}

// Flip Horizontal.
void TMainForm::Button8Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); });
}

// Flip Vertical.
void TMainForm::Button9Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Mirror(Vistrl::mkVertical); });
}

// Flip Bothways.
void TMainForm::Button10Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Mirror(Vistrl::mkBoth); });
}

// Erode.
void TMainForm::Button11Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Erode(1); });
}

// Dilate.
void TMainForm::Button12Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Dilate(1); });
}

// Open.
void TMainForm::Button13Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Opening(1); });
}

// Close.
void TMainForm::Button14Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.Closing(1); });
}

// Add: the field is read again before each picture, so a text that does not convert fails
// before either picture changes.
void TMainForm::Button15Click(TObject*) {
  RunWithWaitDialog([this](TVistrel& V) { V.Add(AmountOf(*Edit1)); });
}

// Subtract.
void TMainForm::Button16Click(TObject*) {
  RunWithWaitDialog([this](TVistrel& V) { V.Subtract(AmountOf(*Edit1), false); });
}

// Multiply.
void TMainForm::Button17Click(TObject*) {
  RunWithWaitDialog([this](TVistrel& V) { V.Multiply(FactorOf(*Edit1)); });
}

// AND.
void TMainForm::Button20Click(TObject*) {
  RunWithWaitDialog([this](TVistrel& V) { V.LogicalAnd(MaskOf(*Edit2)); });
}

// OR.
void TMainForm::Button21Click(TObject*) {
  RunWithWaitDialog([this](TVistrel& V) { V.LogicalOr(MaskOf(*Edit2)); });
}

// XOR.
void TMainForm::Button22Click(TObject*) {
  RunWithWaitDialog([this](TVistrel& V) { V.LogicalXor(MaskOf(*Edit2)); });
}

// NOT.
void TMainForm::Button23Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.LogicalNot(); });
}

// Left Shift: always one place, whatever Edit2 holds.
void TMainForm::Button24Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.ShiftLeft(1); });
}

// Right Shift.
void TMainForm::Button25Click(TObject*) {
  RunWithWaitDialog([](TVistrel& V) { V.ShiftRight(1); });
}

void TMainForm::Edit2KeyPress(TObject*, char& Key) {
  FilterKey(*Edit2, Key, [](const std::string& Text) { StrToInt(Text); });
}

// Blend: the right picture, as it is now, composited behind the left one with the track
// bar's opacity; only the left picture changes, and no wait dialog is shown.
void TMainForm::Button26Click(TObject*) {
  const std::int32_t Operation = RadioGroup1->ItemIndex();
  // The position times the extended number nearest to 1/100, stored as single: for every
  // position this is the single nearest to position / 100.
  const float Alpha1 = ToSingle(Extended(TrackBar1->Position()) * Extended{0.01L});
  const float Alpha2 = Operation == Vistrl::aoOut ? 0.5f : 1.0f;
  Vistrel1->AlphaBlend(Vistrel2->Bitmap(),
                       static_cast<Vistrl::TAlphaOperation>(static_cast<std::uint8_t>(Operation)),
                       Alpha1, Alpha2, false);
}

void TMainForm::TrackBar1Change(TObject*) {
  Label1->SetCaption(std::to_string(TrackBar1->Position()));
}

}  // namespace MainUnit
