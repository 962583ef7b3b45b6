// The main window: the two pictures side by side, the five pages of commands, the button
// column and the menu.
#pragma once

#include <functional>
#include <memory>

#include "component/Vistrl.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtMenus.h"

namespace MainUnit {

// Most commands go through RunWithWaitDialog, so they change both pictures; reload and blend work
// on the components directly. Renaming a bound field or handler means changing its string in
// Publish and in the layout too.
class TMainForm : public platform::TForm {
 public:
  explicit TMainForm(platform::TComponent* AOwner);
  ~TMainForm() override;
  // The fields and handlers the layout binds by name.
  static void Publish(platform::TClassInfo& Info);

  // The bound controls are null until the layout is loaded, so the constructor must not use them.
  platform::TMainMenu* MainMenu = nullptr;
  platform::TPanel* Panel1 = nullptr;
  platform::TPageControl* PageControl1 = nullptr;
  platform::TTabSheet* TabSheet1 = nullptr;
  platform::TTabSheet* TabSheet2 = nullptr;
  platform::TTabSheet* TabSheet3 = nullptr;
  platform::TTabSheet* TabSheet4 = nullptr;
  platform::TTabSheet* TabSheet5 = nullptr;
  // The left picture: processed first by each command, and the one a blend writes to.
  Vistrl::TVistrel* Vistrel1 = nullptr;
  platform::TBevel* Bevel1 = nullptr;
  Vistrl::TVistrel* Vistrel2 = nullptr;
  platform::TBevel* Bevel2 = nullptr;
  platform::TMenuItem* File1 = nullptr;
  platform::TMenuItem* About1 = nullptr;
  platform::TMenuItem* N1 = nullptr;
  platform::TMenuItem* Exit1 = nullptr;
  platform::TPanel* Panel2 = nullptr;
  platform::TButton* Button1 = nullptr;
  platform::TButton* Button2 = nullptr;
  platform::TButton* Button3 = nullptr;
  platform::TButton* Button4 = nullptr;
  platform::TButton* Button5 = nullptr;
  platform::TButton* Button6 = nullptr;
  platform::TButton* Button7 = nullptr;
  platform::TButton* Button8 = nullptr;
  platform::TButton* Button9 = nullptr;
  platform::TButton* Button10 = nullptr;
  platform::TButton* Button11 = nullptr;
  platform::TButton* Button12 = nullptr;
  platform::TButton* Button13 = nullptr;
  platform::TButton* Button14 = nullptr;
  platform::TBevel* Bevel3 = nullptr;
  // Operand of Add, Subtract and Multiply. The first two round it and keep 16 bits, so 2.5 gives 2
  // and 40000 gives -25536; Multiply keeps the fraction.
  platform::TEdit* Edit1 = nullptr;
  platform::TButton* Button15 = nullptr;
  platform::TButton* Button16 = nullptr;
  platform::TButton* Button17 = nullptr;
  platform::TBevel* Bevel4 = nullptr;
  platform::TButton* Button18 = nullptr;
  platform::TButton* Button19 = nullptr;
  platform::TButton* Button20 = nullptr;
  platform::TButton* Button21 = nullptr;
  platform::TButton* Button22 = nullptr;
  platform::TButton* Button23 = nullptr;
  platform::TButton* Button24 = nullptr;
  platform::TButton* Button25 = nullptr;
  // Mask for AND, OR and XOR, cut to its low 8 bits: 300 acts as 44, and -1 as 255.
  platform::TEdit* Edit2 = nullptr;
  // The item index is cast straight to TAlphaOperation, so the items must stay in the order of
  // that enumeration.
  platform::TRadioGroup* RadioGroup1 = nullptr;
  platform::TGroupBox* GroupBox1 = nullptr;
  // Opacity of the blend in hundredths: position 25 gives 0.25.
  platform::TTrackBar* TrackBar1 = nullptr;
  platform::TButton* Button26 = nullptr;
  platform::TLabel* Label1 = nullptr;
  platform::TLabel* Label2 = nullptr;

  void Exit1Click(platform::TObject* Sender);
  void Button2Click(platform::TObject* Sender);
  // Setting Key to 0 discards the key. A letter is dropped at once, whatever the field holds.
  void Edit1KeyPress(platform::TObject* Sender, char& Key);
  void Button3Click(platform::TObject* Sender);
  void Button4Click(platform::TObject* Sender);
  void Button7Click(platform::TObject* Sender);
  // Button5Click multiplies by about 10/9 and Button6Click by 0.9, so the factors cancel: 90 goes
  // to 100 and back, apart from rounding.
  void Button5Click(platform::TObject* Sender);
  void Button6Click(platform::TObject* Sender);
  void Button8Click(platform::TObject* Sender);
  void Button9Click(platform::TObject* Sender);
  void Button10Click(platform::TObject* Sender);
  // Takes the copies that Button1Click restores, so it must run after both components are bound
  // and before any command.
  void FormCreate(platform::TObject* Sender);
  void Button1Click(platform::TObject* Sender);
  void Button11Click(platform::TObject* Sender);
  void Button12Click(platform::TObject* Sender);
  void Button13Click(platform::TObject* Sender);
  void Button14Click(platform::TObject* Sender);
  void About1Click(platform::TObject* Sender);
  void Button15Click(platform::TObject* Sender);
  void Button16Click(platform::TObject* Sender);
  void Button17Click(platform::TObject* Sender);
  void Button20Click(platform::TObject* Sender);
  void Button21Click(platform::TObject* Sender);
  void Button22Click(platform::TObject* Sender);
  void Button23Click(platform::TObject* Sender);
  void Button24Click(platform::TObject* Sender);
  void Button25Click(platform::TObject* Sender);
  void Edit2KeyPress(platform::TObject* Sender, char& Key);
  // Alpha2 is 0.5 for aoOut and 1 for every other operation.
  void Button26Click(platform::TObject* Sender);
  void TrackBar1Change(platform::TObject* Sender);

  // The wait bracket of a command: the wait dialog is shown and painted, Operation runs
  // on Vistrel1 and then on Vistrel2, and the dialog is hidden again, also when Operation
  // fails; the exception then passes on unchanged.
  void RunWithWaitDialog(const std::function<void(Vistrl::TVistrel&)>& Operation);

 private:
  // The pictures as the layout gave them, for "Reload Image".
  std::unique_ptr<platform::TBitmap> FSaved1;
  // Null until FormCreate; Button1Click only lends the pointer, and the form keeps ownership.
  std::unique_ptr<platform::TBitmap> FSaved2;
};

// Exit1Click closes the window through this pointer, so it must be set before the menu is used.
extern TMainForm* MainForm;

}  // namespace MainUnit
