// The About box: the component's description in a memo, and "OK".
#pragma once

#include "platform/qt/QtControls.h"

namespace AbtUnit {

class TAboutForm : public platform::TForm {
 public:
  explicit TAboutForm(platform::TComponent* AOwner) : platform::TForm(AOwner) {}
  static void Publish(platform::TClassInfo& Info);

  platform::TButton* OKButton = nullptr;
  platform::TPanel* Panel1 = nullptr;
  platform::TMemo* Memo1 = nullptr;
};

extern TAboutForm* AboutForm;

}  // namespace AbtUnit
