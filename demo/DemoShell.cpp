#include "demo/DemoShell.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "demo/DemoData.h"
#include "platform/qt/QtForms.h"

namespace DemoShell {

void UseIcon() {
  const auto Data = DemoData::Icon();
  QPixmap Picture;
  if (Picture.loadFromData(Data.data(), static_cast<unsigned>(Data.size()), "ICO"))
    QApplication::setWindowIcon(QIcon(Picture));
}

void ScreenshotIfAsked() {
  const char* Target = std::getenv("VISTREL_DEMO_SCREENSHOT");
  if (Target == nullptr || *Target == 0) return;
  const QString FileName = QString::fromLocal8Bit(Target);
  // Long enough for the window system to map the window and for both pictures to paint.
  QTimer::singleShot(1500, QCoreApplication::instance(), [FileName] {
    platform::TForm* Main = platform::Application->MainForm();
    if (Main == nullptr) return;
    if (!Main->Window()->grab().save(FileName, "PNG"))
      std::fprintf(stderr, "vistrel-demo: cannot write %s\n", qPrintable(FileName));
    Main->Close();
  });
}

}  // namespace DemoShell
