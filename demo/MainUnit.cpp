#include "demo/MainUnit.h"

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

// Negative: LogicalNot.
void TMainForm::Button2Click(TObject*) {}
// The key filter of the amount and factor field.
void TMainForm::Edit1KeyPress(TObject*, char&) {}
// Brighten: Add 5.
void TMainForm::Button3Click(TObject*) {}
// Darken: Add -5.
void TMainForm::Button4Click(TObject*) {}
// Square.
void TMainForm::Button7Click(TObject*) {}
// Contrast +: Multiply by the single nearest to 10/9.
void TMainForm::Button5Click(TObject*) {}
// Contrast -: Multiply by the single nearest to 0.9.
void TMainForm::Button6Click(TObject*) {}
// Flip Horizontal: Mirror mkHorizontal.
void TMainForm::Button8Click(TObject*) {}
// Flip Vertical: Mirror mkVertical.
void TMainForm::Button9Click(TObject*) {}
// Flip Bothways: Mirror mkBoth.
void TMainForm::Button10Click(TObject*) {}
// Erode, one pass.
void TMainForm::Button11Click(TObject*) {}
// Dilate, one pass.
void TMainForm::Button12Click(TObject*) {}
// Open, one pass.
void TMainForm::Button13Click(TObject*) {}
// Close, one pass.
void TMainForm::Button14Click(TObject*) {}
// Add the amount in Edit1.
void TMainForm::Button15Click(TObject*) {}
// Subtract the amount in Edit1.
void TMainForm::Button16Click(TObject*) {}
// Multiply by the factor in Edit1.
void TMainForm::Button17Click(TObject*) {}
// AND with the mask in Edit2.
void TMainForm::Button20Click(TObject*) {}
// OR with the mask in Edit2.
void TMainForm::Button21Click(TObject*) {}
// XOR with the mask in Edit2.
void TMainForm::Button22Click(TObject*) {}
// NOT: LogicalNot.
void TMainForm::Button23Click(TObject*) {}
// Left Shift by one place.
void TMainForm::Button24Click(TObject*) {}
// Right Shift by one place.
void TMainForm::Button25Click(TObject*) {}
// The key filter of the mask field.
void TMainForm::Edit2KeyPress(TObject*, char&) {}
// Blend the right picture onto the left one.
void TMainForm::Button26Click(TObject*) {}
// Show the track bar's position in Label1.
void TMainForm::TrackBar1Change(TObject*) {}

}  // namespace MainUnit
