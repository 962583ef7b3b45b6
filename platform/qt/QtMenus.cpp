/*
 * Translates stored shortcuts into Qt key sequences and keeps a tree of menu items in step with
 * their Qt actions. Setters store a value and pass it on to the item's action, while Add and
 * Remove change the item list and the matching popup together. A menu's root item has no popup:
 * its changes go through Changed and ItemsChanged to the form, which builds its menu bar again. A
 * click travels from the action through the application's dispatch to OnClick. Items point to
 * parent and children without owning them, so the destructors undo these links.
 */
#include "platform/qt/QtMenus.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

#include "platform/qt/QtForms.h"

namespace platform {

// Letters, digits and function keys are found by their distance from the start of their range:
// 0x4043 is scCtrl with code 0x43, which lies 2 past 0x41 and gives Ctrl+C. Codes 0x60 to 0x69
// give the same digits, told apart by the keypad modifier.
QKeySequence ShortCutToKeySequence(TShortCut ShortCut) {
  const unsigned Code = ShortCut & 0xFFu;
  // Bits between the key code and the three flags mean no shortcut Qt could show.
  if (Code == 0 || (ShortCut & 0x1F00u) != 0) return {};
  Qt::KeyboardModifiers Modifiers;
  if (ShortCut & scShift) Modifiers |= Qt::ShiftModifier;
  if (ShortCut & scCtrl) Modifiers |= Qt::ControlModifier;
  if (ShortCut & scAlt) Modifiers |= Qt::AltModifier;
  const auto Offset = [](int Base, unsigned N) { return static_cast<Qt::Key>(Base + int(N)); };
  Qt::Key Key;
  if (Code >= 0x30 && Code <= 0x39) {
    Key = Offset(Qt::Key_0, Code - 0x30);
  } else if (Code >= 0x41 && Code <= 0x5A) {
    Key = Offset(Qt::Key_A, Code - 0x41);
  } else if (Code >= 0x60 && Code <= 0x69) {
    Key = Offset(Qt::Key_0, Code - 0x60);
    Modifiers |= Qt::KeypadModifier;
  } else if (Code >= 0x70 && Code <= 0x87) {
    Key = Offset(Qt::Key_F1, Code - 0x70);
  } else {
    switch (Code) {
      case 0x08:
        Key = Qt::Key_Backspace;
        break;
      case 0x09:
        Key = Qt::Key_Tab;
        break;
      case 0x0D:
        Key = Qt::Key_Return;
        break;
      case 0x1B:
        Key = Qt::Key_Escape;
        break;
      case 0x20:
        Key = Qt::Key_Space;
        break;
      case 0x21:
        Key = Qt::Key_PageUp;
        break;
      case 0x22:
        Key = Qt::Key_PageDown;
        break;
      case 0x23:
        Key = Qt::Key_End;
        break;
      case 0x24:
        Key = Qt::Key_Home;
        break;
      case 0x25:
        Key = Qt::Key_Left;
        break;
      case 0x26:
        Key = Qt::Key_Up;
        break;
      case 0x27:
        Key = Qt::Key_Right;
        break;
      case 0x28:
        Key = Qt::Key_Down;
        break;
      case 0x2D:
        Key = Qt::Key_Insert;
        break;
      case 0x2E:
        Key = Qt::Key_Delete;
        break;
      case 0x6A:
        Key = Qt::Key_Asterisk;
        Modifiers |= Qt::KeypadModifier;
        break;
      case 0x6B:
        Key = Qt::Key_Plus;
        Modifiers |= Qt::KeypadModifier;
        break;
      case 0x6D:
        Key = Qt::Key_Minus;
        Modifiers |= Qt::KeypadModifier;
        break;
      case 0x6E:
        Key = Qt::Key_Period;
        Modifiers |= Qt::KeypadModifier;
        break;
      case 0x6F:
        Key = Qt::Key_Slash;
        Modifiers |= Qt::KeypadModifier;
        break;
      default:
        return {};
    }
  }
  return QKeySequence(QKeyCombination(Modifiers, Key));
}

TMenuItem::TMenuItem(TComponent* AOwner)
    : TComponent(AOwner), FAction(std::make_unique<QAction>()) {
  // The dispatch keeps an exception thrown by a handler from unwinding through Qt's signal code.
  QObject::connect(FAction.get(), &QAction::triggered,
                   [this] { Application->Dispatch([this] { Click(); }); });
}

// Children outlive this item if something else owns them, so they lose their parent pointer here
// and won't call Remove on a dead object. Leaving the parent comes while the action still exists,
// since Remove uses it. The popup is detached last, before the members are destroyed.
TMenuItem::~TMenuItem() {
  MarkDestroying();
  for (TMenuItem* Item : FItems)
    Item->FParent = nullptr;
  FItems.clear();
  if (FParent != nullptr) FParent->Remove(this);
  FAction->disconnect();
  FAction->setMenu(static_cast<QMenu*>(nullptr));
}

// An index out of range throws std::out_of_range; a negative one becomes a huge unsigned value and
// throws too.
TMenuItem* TMenuItem::Items(std::int32_t Index) const {
  return FItems.at(static_cast<std::size_t>(Index));
}

void TMenuItem::SetCaption(std::string Value) {
  FCaption = std::move(Value);
  // A separator is a line alone: a text would be drawn beside it and read out as its name.
  const bool Separator = FCaption == "-";
  FAction->setSeparator(Separator);
  FAction->setText(Separator ? QString() : QString::fromStdString(FCaption));
}

void TMenuItem::SetShortCut(TShortCut Value) {
  FShortCut = Value;
  FAction->setShortcut(ShortCutToKeySequence(Value));
}

void TMenuItem::SetEnabled(bool Value) {
  FEnabled = Value;
  FAction->setEnabled(Value);
}

void TMenuItem::SetVisible(bool Value) {
  FVisible = Value;
  FAction->setVisible(Value);
}

void TMenuItem::SetChecked(bool Value) {
  FChecked = Value;
  // The action is checkable only while checked, so clicking an unchecked item doesn't toggle it.
  FAction->setCheckable(Value);
  FAction->setChecked(Value);
}

void TMenuItem::Add(TMenuItem* Item) {
  if (Item == nullptr || Item == this) return;
  // An item already in this list is removed first too, so adding it again moves it to the end.
  if (Item->FParent != nullptr) Item->FParent->Remove(Item);
  FItems.push_back(Item);
  Item->FParent = this;
  // Only a root item has FMenu set; any other gets its popup with its first child.
  if (FMenu == nullptr) {
    if (!FSubMenu) {
      FSubMenu = std::make_unique<QMenu>();
      FAction->setMenu(FSubMenu.get());
    }
    FSubMenu->addAction(Item->Action());
  }
  Changed();
}

void TMenuItem::Remove(TMenuItem* Item) {
  const auto It = std::find(FItems.begin(), FItems.end(), Item);
  if (It == FItems.end()) return;
  FItems.erase(It);
  Item->FParent = nullptr;
  if (FSubMenu) FSubMenu->removeAction(Item->Action());
  // Comes after the unlinking, so a rebuilt menu bar no longer finds the item.
  Changed();
}

void TMenuItem::Changed() {
  if (FMenu != nullptr && !Destroying()) FMenu->ItemsChanged();
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

bool TMenuItem::SetParentComponent(TComponent* AParent) {
  if (auto* Item = dynamic_cast<TMenuItem*>(AParent)) {
    Item->Add(this);
    return true;
  }
  if (auto* Menu = dynamic_cast<TMenu*>(AParent)) {
    Menu->Items()->Add(this);
    return true;
  }
  return false;
}

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {
  FItems->FMenu = this;
}

TMenu::~TMenu() {
  MarkDestroying();
  // The root item can still change while it is torn down; without this pointer it no longer calls
  // into the dying menu.
  FItems->FMenu = nullptr;
}

bool TMenu::SetParentComponent(TComponent* AParent) {
  return AParent == Owner();
}

void TMainMenu::ItemsChanged() {
  if (FWindow != nullptr) FWindow->MenuChanged();
}

}  // namespace platform
