// The demonstration program: the application gets its title, the three windows are made
// from their layouts (the main window first), and the message loop runs until the main
// window closes.
#include "demo/AbtUnit.h"
#include "demo/DemoData.h"
#include "demo/DemoShell.h"
#include "demo/MainUnit.h"
#include "demo/WaitUnit.h"

int main() {
  using platform::Application;
  Application->Initialize();
  Application->SetTitle("TVistrel Component Demonstration");
  DemoShell::UseIcon();
  Application->CreateForm(MainUnit::MainForm, DemoData::MainUnitLayout());
  Application->CreateForm(WaitUnit::WaitForm, DemoData::WaitUnitLayout());
  Application->CreateForm(AbtUnit::AboutForm, DemoData::AbtUnitLayout());
  Application->Run();
  return 0;
}
