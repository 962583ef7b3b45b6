// The captions and texts of the three windows in the faces the layouts' fonts map to: each
// fits the control it stands on at the designed size, as the layouts were drawn, and the
// pages keep their controls apart.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "demo/AbtUnit.h"
#include "demo/DemoData.h"
#include "demo/MainUnit.h"
#include "demo/WaitUnit.h"
#include "platform/qt/QtPeers.h"
#include "qt/QtTestSupport.h"

namespace {

using MainUnit::MainForm;
using platform::Application;

class Captions : public testing_support::QtTest {
 protected:
  void SetUp() override {
    QtTest::SetUp();
    Application->CreateForm(MainForm, DemoData::MainUnitLayout());
    Application->CreateForm(WaitUnit::WaitForm, DemoData::WaitUnitLayout());
    Application->CreateForm(AbtUnit::AboutForm, DemoData::AbtUnitLayout());
    MainForm->Show();
    QApplication::processEvents();
  }
  static QWidget& WidgetOf(const platform::TControl& C) {
    return *platform::TQtPeer::Of(C)->Widget();
  }
};

// The text as drawn: "&" marks the access key and is not shown, "&&" shows one.
QString Shown(const std::string& Caption) {
  QString Text = QString::fromStdString(Caption);
  Text.replace("&&", QString(QChar(0xE000)));
  Text.remove('&');
  Text.replace(QChar(0xE000), '&');
  return Text;
}

int WidthOf(const QWidget& W, const QString& Text) {
  return QFontMetrics(W.font()).horizontalAdvance(Text);
}

// Where a button's style draws its caption.
QRect CaptionRoom(const QAbstractButton& B, QStyle::SubElement Element) {
  QStyleOptionButton Option;
  Option.initFrom(&B);
  Option.text = B.text();
  Option.rect = B.rect();
  return B.style()->subElementRect(Element, &Option, &B);
}

TEST_F(Captions, LayoutFontsMapToFacesOfTheirWidths) {
  ASSERT_TRUE(QFontDatabase::hasFamily("Liberation Sans") &&
              QFontDatabase::hasFamily("Liberation Mono"))
      << "the Liberation faces are not installed (Debian package fonts-liberation2)";
  EXPECT_EQ(QFontInfo(WidgetOf(*MainForm->Button8).font()).family(), "Liberation Sans");
  EXPECT_EQ(QFontInfo(WidgetOf(*AbtUnit::AboutForm->Memo1).font()).family(), "Liberation Mono");
}

TEST_F(Captions, EveryCaptionFitsItsControlAsDesigned) {
  for (platform::TForm* Form :
       {static_cast<platform::TForm*>(MainForm), static_cast<platform::TForm*>(WaitUnit::WaitForm),
        static_cast<platform::TForm*>(AbtUnit::AboutForm)}) {
    for (std::int32_t I = 0; I < Form->ComponentCount(); ++I) {
      auto* C = dynamic_cast<platform::TControl*>(Form->Components(I));
      if (C == nullptr) continue;
      SCOPED_TRACE(Form->Name() + "." + C->Name());
      QWidget& W = WidgetOf(*C);
      const QString Text = Shown(C->Text());
      if (auto* B = qobject_cast<QPushButton*>(&W)) {
        ASSERT_EQ(B->size(), QSize(C->Width(), C->Height()));
        const QRect Room = CaptionRoom(*B, QStyle::SE_PushButtonContents);
        EXPECT_LE(WidthOf(W, Text), Room.width()) << Text.toStdString();
        EXPECT_LE(QFontMetrics(W.font()).height(), Room.height());
      } else if (auto* Label = dynamic_cast<platform::TLabel*>(C)) {
        // The whole caption shows: on its one line, or folded at the label's width onto as
        // many lines as the label is high for.
        const QFontMetrics Metrics(W.font());
        if (Label->WordWrap()) {
          const QRect Used =
              Metrics.boundingRect(QRect(0, 0, Label->Width(), 1 << 16), Qt::TextWordWrap, Text);
          EXPECT_LE(Used.width(), Label->Width()) << Text.toStdString();
          EXPECT_LE(Used.height(), Label->Height()) << Text.toStdString();
        } else {
          EXPECT_LE(WidthOf(W, Text), Label->Width()) << Text.toStdString();
          EXPECT_LE(Metrics.height(), Label->Height());
        }
      } else if (auto* Group = qobject_cast<QGroupBox*>(&W)) {
        QStyleOptionGroupBox Option;
        Option.initFrom(Group);
        Option.text = Group->title();
        Option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        Option.rect = Group->rect();
        const QRect Title = Group->style()->subControlRect(QStyle::CC_GroupBox, &Option,
                                                           QStyle::SC_GroupBoxLabel, Group);
        EXPECT_TRUE(Group->rect().contains(Title)) << Text.toStdString();
        EXPECT_GE(Title.width(), WidthOf(W, Text));
        for (const QRadioButton* Radio : Group->findChildren<QRadioButton*>()) {
          const QRect Room = CaptionRoom(*Radio, QStyle::SE_RadioButtonContents);
          EXPECT_LE(WidthOf(*Radio, Radio->text()), Room.width()) << Radio->text().toStdString();
          EXPECT_LE(QFontMetrics(Radio->font()).height(), Radio->height());
          EXPECT_TRUE(Group->rect().contains(Radio->geometry())) << Radio->text().toStdString();
        }
      } else if (auto* Tabs = qobject_cast<QTabWidget*>(&W)) {
        // Every tab shows its whole caption, and all of them fit across the page control.
        const QTabBar* Bar = Tabs->tabBar();
        for (int T = 0; T < Bar->count(); ++T) {
          EXPECT_GE(Bar->tabRect(T).width(), WidthOf(*Bar, Bar->tabText(T)))
              << Bar->tabText(T).toStdString();
          EXPECT_LE(Bar->tabRect(T).right(), C->Width() - 1) << Bar->tabText(T).toStdString();
        }
      } else if (auto* Line = qobject_cast<QLineEdit*>(&W)) {
        EXPECT_LE(WidthOf(W, Line->text()), Line->width()) << Line->text().toStdString();
      } else if (auto* Memo = qobject_cast<QPlainTextEdit*>(&W)) {
        // Each line of the About text stands on one line of the memo, unwrapped.
        const int Room = Memo->viewport()->width() - 2 * int(Memo->document()->documentMargin());
        for (QTextBlock L = Memo->document()->begin(); L.isValid(); L = L.next())
          EXPECT_LE(WidthOf(W, L.text()), Room) << L.text().toStdString();
      } else if (auto* Page = dynamic_cast<platform::TTabSheet*>(C)) {
        // Shown on its tab, which its page control's check measures.
        const auto* PageTabs = qobject_cast<QTabWidget*>(&WidgetOf(*Page->PageControl()));
        ASSERT_NE(PageTabs, nullptr);
        EXPECT_EQ(PageTabs->tabText(Page->PageIndex()), Text);
      } else {
        EXPECT_TRUE(C->Text().empty()) << "a caption no check measures: " << C->Text();
      }
    }
  }
  // The menu bar holds its one item within the window's width.
  const auto* Bar = MainForm->Window()->findChild<QMenuBar*>();
  ASSERT_NE(Bar, nullptr);
  for (QAction* Item : Bar->actions()) {
    const QRect Where = Bar->actionGeometry(Item);
    EXPECT_TRUE(Bar->rect().contains(Where));
    EXPECT_GE(Where.width(), WidthOf(*Bar, Shown(Item->text().toStdString())));
  }
}

// The pages as the layouts place them at 96 pixels per inch: every control inside its page
// as the page control shows it, and no two touching unless one stands inside the other (a
// button in its frame). The entry field of the "Logical" page stands 3 pixels above its
// buttons, the narrowest gap of the design.
TEST_F(Captions, PagesKeepTheirControlsApartAndInside) {
  auto* Tabs = qobject_cast<QTabWidget*>(&WidgetOf(*MainForm->PageControl1));
  ASSERT_NE(Tabs, nullptr);
  for (int P = 0; P < Tabs->count(); ++P) {
    Tabs->setCurrentIndex(P);
    QApplication::processEvents();
    const QWidget* Page = Tabs->widget(P);
    SCOPED_TRACE(Tabs->tabText(P).toStdString());
    std::vector<const QWidget*> Children;
    for (const QWidget* Child : Page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!Child->isWindow()) Children.push_back(Child);
    ASSERT_FALSE(Children.empty());
    for (const QWidget* A : Children) {
      const QRect RA = A->geometry();
      EXPECT_TRUE(Page->rect().contains(RA))
          << "beyond the page: " << RA.x() << ", " << RA.y() << " " << RA.width() << " x "
          << RA.height() << " in " << Page->width() << " x " << Page->height();
      for (const QWidget* B : Children) {
        const QRect RB = B->geometry();
        if (A == B || RA.contains(RB) || RB.contains(RA)) continue;
        // Apart when a gap of at least one pixel runs between them, across or down.
        const int Across = std::max(RB.left() - RA.right(), RA.left() - RB.right()) - 1;
        const int Down = std::max(RB.top() - RA.bottom(), RA.top() - RB.bottom()) - 1;
        EXPECT_GE(std::max(Across, Down), 1)
            << RA.x() << ", " << RA.y() << " and " << RB.x() << ", " << RB.y();
      }
    }
  }
}

// The first and last rows, between Top and Bottom, in which column X of Image differs from
// Background; -1, -1 when none does.
std::pair<int, int> DrawnRows(const QImage& Image, int X, int Top, int Bottom, QRgb Background) {
  int First = -1, Last = -1;
  for (int Y = std::max(Top, 0); Y <= std::min(Bottom, Image.height() - 1); ++Y)
    if (Image.pixel(X, Y) != Background) {
      if (First < 0) First = Y;
      Last = Y;
    }
  return {First, Last};
}

// The entry fields as drawn in the Liberation faces at 96 pixels per inch: their frame
// takes exactly the rows the layout gives them, and the field asks no layout for more, so
// that nothing grows it into the buttons below.
TEST_F(Captions, EntryFieldsAreDrawnAtTheirLayoutHeight) {
  auto* Tabs = qobject_cast<QTabWidget*>(&WidgetOf(*MainForm->PageControl1));
  ASSERT_NE(Tabs, nullptr);
  struct TField {
    platform::TEdit* Edit;
    int Page;
  };
  for (const TField& F : {TField{MainForm->Edit1, 0}, TField{MainForm->Edit2, 1}}) {
    SCOPED_TRACE(F.Edit->Name());
    ASSERT_EQ(F.Edit->Height(), 21);
    Tabs->setCurrentIndex(F.Page);
    QApplication::processEvents();
    QWidget& Field = WidgetOf(*F.Edit);
    EXPECT_EQ(QFontInfo(Field.font()).family(), "Liberation Sans");
    EXPECT_EQ(Field.logicalDpiY(), 96);
    EXPECT_EQ(Field.geometry(),
              QRect(F.Edit->Left(), F.Edit->Top(), F.Edit->Width(), F.Edit->Height()));
    EXPECT_LE(Field.sizeHint().height(), F.Edit->Height());
    EXPECT_LE(Field.minimumSizeHint().height(), F.Edit->Height());
    // Down the middle of the field, from well above it to well below: its frame and
    // nothing else of it.
    const QImage Page = testing_support::Snapshot(*Tabs->widget(F.Page));
    const int X = F.Edit->Left() + F.Edit->Width() / 2;
    const QRgb Background = Page.pixel(X, F.Edit->Top() - 2);
    const auto [First, Last] =
        DrawnRows(Page, X, F.Edit->Top() - 2, F.Edit->Top() + F.Edit->Height() + 1, Background);
    EXPECT_EQ(First, F.Edit->Top());
    EXPECT_EQ(Last, F.Edit->Top() + F.Edit->Height() - 1);
  }
}

}  // namespace
