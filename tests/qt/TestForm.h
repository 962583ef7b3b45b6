// A form whose handlers record what reaches them, made from a layout body in a test.
#pragma once

#include <QApplication>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/VistrlPublished.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtMenus.h"
#include "platform/qt/QtPeers.h"

namespace testing_support {

class TTestForm : public platform::TForm {
 public:
  using platform::TForm::TForm;

  // Gives the handlers the names under which a layout can bind them, as in OnClick = Throws.
  static void Publish(platform::TClassInfo& Info) {
    Vistrl::RegisterVistrelClass();
    platform::TPublisher<TTestForm>(Info)
        .Handler("Clicked", &TTestForm::Clicked)
        .Handler("Throws", &TTestForm::Throws)
        .Handler("KeyFilter", &TTestForm::KeyFilter)
        .Handler("Changed", &TTestForm::Changed);
  }

  void Clicked(platform::TObject* Sender) { Log.push_back("click " + NameOf(Sender)); }
  void Changed(platform::TObject* Sender) { Log.push_back("change " + NameOf(Sender)); }
  void Throws(platform::TObject*) {
    throw platform::EConvertError("'x' is not a valid integer value");
  }
  void KeyFilter(platform::TObject*, char& Key) {
    // Where char is signed, a code above 127 would be stored as negative: 0xE9 as -23 instead of
    // 233.
    Keys.push_back(static_cast<unsigned char>(Key));
    // Runs after the key is recorded, so Keys holds what arrived even if the rule changes Key.
    // Calling an empty std::function would throw, hence the test.
    if (KeyRule) KeyRule(Key);
  }

  template <class T>
  T& Get(const char* Name) const {
    auto* C = dynamic_cast<T*>(FindComponent(Name));
    // The cast gives null both for a missing name and for a component of another type.
    if (C == nullptr) throw std::runtime_error(std::string("no ") + Name);
    return *C;
  }

  std::vector<std::string> Log;
  std::vector<int> Keys;
  std::function<void(char&)> KeyRule;

 private:
  static std::string NameOf(platform::TObject* Sender) {
    auto* C = dynamic_cast<platform::TComponent*>(Sender);
    return C != nullptr ? C->Name() : "?";
  }
};

// A form of the test class made from the blocks and properties in Body.
inline TTestForm* MakeForm(const std::string& Body, const char* Name = "F") {
  // Body must end with a newline, because the closing "end" follows it directly. The caller does
  // not own the form; the fixture's TearDown destroys it through Application.
  TTestForm* Form = nullptr;
  platform::Application->CreateForm(
      Form, "object " + std::string(Name) + ": TTestForm\n" + Body + "end\n");
  return Form;
}

inline QWidget& WidgetOf(const platform::TControl& C) {
  const platform::TQtPeer* P = platform::TQtPeer::Of(C);
  if (P == nullptr || P->Widget() == nullptr) throw std::runtime_error("no widget");
  return *P->Widget();
}

}  // namespace testing_support
