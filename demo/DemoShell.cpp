/*
 * Decodes the embedded icon and sets it for the whole application; data that fails to decode
 * changes nothing.
 */
#include "demo/DemoShell.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "demo/DemoData.h"

namespace DemoShell {

void UseIcon() {
  const auto Data = DemoData::Icon();
  QPixmap Picture;
  if (Picture.loadFromData(Data.data(), static_cast<unsigned>(Data.size()), "ICO"))
    QApplication::setWindowIcon(QIcon(Picture));
}

}  // namespace DemoShell
