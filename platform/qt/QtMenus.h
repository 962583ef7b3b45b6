// Menus on Qt 6: the main menu of a form and its items, each realised as a QAction (with
// a QMenu once it has items of its own).
#pragma once

#include <QKeySequence>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

class QAction;
class QMenu;

namespace platform {

class TForm;

// A shortcut as layouts store it: a virtual key code in the low byte, and the flags
// scShift, scCtrl and scAlt (32883 is Alt + F4).
using TShortCut = std::uint16_t;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;

// The key sequence of a shortcut; an empty one for 0 and for keys Qt has no name for.
QKeySequence ShortCutToKeySequence(TShortCut ShortCut);

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  // "&" marks the access key; "-" makes the item a separator line.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string Value);
  TShortCut ShortCut() const { return FShortCut; }
  void SetShortCut(TShortCut Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Checked() const { return FChecked; }
  void SetChecked(bool Value);

  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  TMenuItem* Items(std::int32_t Index) const;
  TMenuItem* Parent() const { return FParent; }
  // Item joins this item's list (leaving any other); it stays owned by its owner.
  void Add(TMenuItem* Item);
  void Remove(TMenuItem* Item);

  // Runs OnClick; the item's action calls it through the application's dispatch.
  void Click();
  TNotifyEvent OnClick;

  QAction* Action() const { return FAction.get(); }

  bool SetParentComponent(TComponent* AParent) override;

 private:
  friend class TMenu;
  void Changed();

  std::string FCaption;
  TShortCut FShortCut = 0;
  bool FEnabled = true;
  bool FVisible = true;
  bool FChecked = false;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
  std::unique_ptr<QAction> FAction;
  std::unique_ptr<QMenu> FSubMenu;
  // The menu whose root item this is, if it is one.
  class TMenu* FMenu = nullptr;
};

class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* AOwner);
  ~TMenu() override;
  // The root item; its items are the menu's top row.
  TMenuItem* Items() const { return FItems; }
  // Items nested in a menu's block belong to its top row.
  bool SetParentComponent(TComponent* AParent) override;

 protected:
  friend class TMenuItem;
  // The top row changed.
  virtual void ItemsChanged() {}

 private:
  TMenuItem* FItems;
};

// The menu bar of the form it is given to.
class TMainMenu : public TMenu {
 public:
  explicit TMainMenu(TComponent* AOwner) : TMenu(AOwner) {}
  TForm* Window() const { return FWindow; }
  // Set by the form whose Menu this becomes.
  void SetWindow(TForm* Value) { FWindow = Value; }

 protected:
  void ItemsChanged() override;

 private:
  TForm* FWindow = nullptr;
};

}  // namespace platform
