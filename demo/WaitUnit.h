// The small "Please Wait ..." dialog shown while a command works.
#pragma once

#include "platform/qt/QtControls.h"

namespace WaitUnit {

class TWaitForm : public platform::TForm {
 public:
  explicit TWaitForm(platform::TComponent* AOwner) : platform::TForm(AOwner) {}
  static void Publish(platform::TClassInfo& Info);

  platform::TLabel* Label1 = nullptr;
  platform::TBevel* Bevel1 = nullptr;

  void FormCreate(platform::TObject* Sender);
};

extern TWaitForm* WaitForm;

}  // namespace WaitUnit
