#include "demo/WaitUnit.h"

namespace WaitUnit {

using namespace platform;

TWaitForm* WaitForm = nullptr;

void TWaitForm::Publish(TClassInfo& Info) {
  TPublisher<TWaitForm>(Info)
      .Field("Label1", &TWaitForm::Label1)
      .Field("Bevel1", &TWaitForm::Bevel1)
      .Handler("FormCreate", &TWaitForm::FormCreate);
}

void TWaitForm::FormCreate(TObject*) {
  // Wherever the window system put the main window and wherever the user moved it, the
  // dialog comes up over its middle each time a command shows it.
  SetPosition(poMainFormCenter);
}

}  // namespace WaitUnit
