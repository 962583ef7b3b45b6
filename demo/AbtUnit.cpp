/*
 * Binds the three controls of the About layout to the form's fields by their published names.
 */
#include "demo/AbtUnit.h"

namespace AbtUnit {

using namespace platform;

TAboutForm* AboutForm = nullptr;

void TAboutForm::Publish(TClassInfo& Info) {
  TPublisher<TAboutForm>(Info)
      .Field("OKButton", &TAboutForm::OKButton)
      .Field("Panel1", &TAboutForm::Panel1)
      .Field("Memo1", &TAboutForm::Memo1);
}

}  // namespace AbtUnit
