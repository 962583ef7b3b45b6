// The published tables of the window system's classes: what a stored layout may set on
// each, and the events it may bind.
#include "platform/qt/QtControls.h"
#include "platform/qt/QtForms.h"
#include "platform/qt/QtMenus.h"

namespace platform {

namespace {

// For classes whose text is stored under "Caption". TEdit publishes the same SetText as "Text"
// instead and does not call this.
template <class T>
void PublishCaption(TPublisher<T>& P) {
  P.String("Caption", [](T& C, const std::string& V) { C.SetText(V); });
}

template <class T>
void PublishClick(TPublisher<T>& P) {
  // The member pointer names TControl, where the event is declared, so one line serves each class
  // derived from it. TForm and TRadioGroup add their OnClick entries themselves.
  P.Event("OnClick", &TControl::OnClick);
}

// The property name and setter are parameters because TPanel has two such properties, BevelInner
// and BevelOuter, which share these four words.
template <class T>
void PublishBevelCut(TPublisher<T>& P, const char* Name, void (T::*Setter)(TBevelCut)) {
  // P's type depends on T, so the word template is needed for the compiler to read the angle
  // bracket as the start of a template argument.
  P.template Enum<TBevelCut>(
      Name, Setter,
      {{"bvNone", bvNone}, {"bvLowered", bvLowered}, {"bvRaised", bvRaised}, {"bvSpace", bvSpace}});
}

// Shared by TPanel and TLabel, each passing its own setter; the words a layout may use stay the
// same for both.
template <class T>
void PublishAlignment(TPublisher<T>& P, void (T::*Setter)(TAlignment)) {
  P.template Enum<TAlignment>("Alignment", Setter,
                              {{"taLeftJustify", taLeftJustify},
                               {"taRightJustify", taRightJustify},
                               {"taCenter", taCenter}});
}

// What every windowed control of a form takes.
template <class T>
TPublisher<T> Windowed(TClassRegistry& R, const char* Name) {
  // The parent's record is looked up at this moment, so TWinControl must be in the registry before
  // the first call. RegisterStandardClasses runs RegisterControlClasses ahead of these calls for
  // that reason.
  TPublisher<T> P(R.Register<T>(Name, R.Find(typeid(TWinControl))));
  PublishAlign(P);
  PublishVisibility(P);
  PublishFont(P);
  PublishTabOrder(P);
  // The publisher is handed back so that the caller can go on to add the entries that belong to
  // its class alone.
  return P;
}

}  // namespace

void RegisterStandardClasses(TClassRegistry& R) {
  // TForm stands for the whole set: once it is registered, a further call returns without
  // registering anything twice.
  if (R.Find(typeid(TForm)) != nullptr) return;
  RegisterControlClasses(R);
  // Looked up after RegisterControlClasses and used as the parent of both TBevel and TLabel.
  const TClassInfo* Graphic = R.Find(typeid(TGraphicControl));

  // Registered by hand rather than through Windowed, which would also publish alignment and tab
  // order on the form.
  TPublisher<TForm> Form(R.Register<TForm>("TForm", R.Find(typeid(TWinControl)), false));
  PublishCaption(Form);
  PublishVisibility(Form);
  PublishFont(Form);
  // Each call returns the publisher, so the entries form one chain. PixelsPerInch carries the
  // bounds 1 to 10000, which leave out zero and negative values; the other integers here are given
  // none.
  Form.Integer("ClientWidth", &TForm::SetClientWidth)
      .Integer("ClientHeight", &TForm::SetClientHeight)
      .Enum<TFormBorderStyle>("BorderStyle", &TForm::SetBorderStyle,
                              {{"bsNone", bsNone},
                               {"bsSingle", bsSingle},
                               {"bsSizeable", bsSizeable},
                               {"bsDialog", bsDialog},
                               {"bsToolWindow", bsToolWindow},
                               {"bsSizeToolWin", bsSizeToolWin}})
      .Enum<TPosition>("Position", &TForm::SetPosition,
                       {{"poDesigned", poDesigned},
                        {"poDefault", poDefault},
                        {"poDefaultPosOnly", poDefaultPosOnly},
                        {"poDefaultSizeOnly", poDefaultSizeOnly},
                        {"poScreenCenter", poScreenCenter},
                        {"poDesktopCenter", poDesktopCenter},
                        {"poMainFormCenter", poMainFormCenter},
                        {"poOwnerFormCenter", poOwnerFormCenter}})
      .Component<TMainMenu>("Menu", &TForm::SetMenu)
      .Integer("PixelsPerInch", &TForm::SetPixelsPerInch, 1, 10000)
      .Integer("TextHeight", &TForm::SetTextHeight)
      .Event("OnCreate", &TForm::OnCreate)
      .Event("OnShow", &TForm::OnShow)
      .Event("OnHide", &TForm::OnHide)
      .Event("OnClick", &TControl::OnClick);

  auto Panel = Windowed<TPanel>(R, "TPanel");
  PublishCaption(Panel);
  PublishClick(Panel);
  PublishBevelCut(Panel, "BevelInner", &TPanel::SetBevelInner);
  PublishBevelCut(Panel, "BevelOuter", &TPanel::SetBevelOuter);
  PublishAlignment(Panel, &TPanel::SetAlignment);
  // The lower bounds differ: a border may be 0 wide, a bevel is at least 1. A panel without a
  // bevel is written with bvNone, not with a width of 0.
  Panel.Integer("BevelWidth", &TPanel::SetBevelWidth, 1, 1000)
      .Integer("BorderWidth", &TPanel::SetBorderWidth, 0, 1000);

  // A bevel hangs under TGraphicControl, so it does not go through Windowed and gets no font or
  // tab order here.
  TPublisher<TBevel> Bevel(R.Register<TBevel>("TBevel", Graphic));
  PublishAlign(Bevel);
  PublishVisibility(Bevel);
  // TForm's BorderStyle uses words with the same bs prefix. Each Enum entry has a list of its own,
  // so bsSingle is not among the words for Shape, nor bsBox among those for BorderStyle.
  Bevel
      .Enum<TBevelShape>("Shape", &TBevel::SetShape,
                         {{"bsBox", bsBox},
                          {"bsFrame", bsFrame},
                          {"bsTopLine", bsTopLine},
                          {"bsBottomLine", bsBottomLine},
                          {"bsLeftLine", bsLeftLine},
                          {"bsRightLine", bsRightLine},
                          {"bsSpacer", bsSpacer}})
      .Enum<TBevelStyle>("Style", &TBevel::SetStyle,
                         {{"bsLowered", bsLowered}, {"bsRaised", bsRaised}});

  auto Pages = Windowed<TPageControl>(R, "TPageControl");
  // ActivePage refers to another component, one of type TTabSheet, rather than holding a number or
  // a word.
  Pages.Component<TTabSheet>("ActivePage", &TPageControl::SetActivePage)
      .Event("OnChange", &TPageControl::OnChange);

  // Also registered without Windowed: of the shared groups a sheet takes just the caption and the
  // font, and Enabled is added singly below.
  TPublisher<TTabSheet> Sheet(R.Register<TTabSheet>("TTabSheet", R.Find(typeid(TWinControl))));
  PublishCaption(Sheet);
  PublishFont(Sheet);
  Sheet.Boolean("Enabled", &TControl::SetEnabled);

  auto Button = Windowed<TButton>(R, "TButton");
  PublishCaption(Button);
  PublishClick(Button);
  // ModalResult takes either one of the listed words or a plain number. The bounds span the whole
  // range of TModalResult, so a layout may give a button a result of its own that has no word
  // here.
  Button.Boolean("Default", &TButton::SetDefault)
      .Boolean("Cancel", &TButton::SetCancel)
      .IntegerOrIdent<TModalResult>("ModalResult", &TButton::SetModalResult,
                                    {{"mrNone", mrNone},
                                     {"mrOk", mrOk},
                                     {"mrCancel", mrCancel},
                                     {"mrAbort", mrAbort},
                                     {"mrRetry", mrRetry},
                                     {"mrIgnore", mrIgnore},
                                     {"mrYes", mrYes},
                                     {"mrNo", mrNo}},
                                    std::numeric_limits<TModalResult>::min(),
                                    std::numeric_limits<TModalResult>::max());

  auto Edit = Windowed<TEdit>(R, "TEdit");
  // MaxLength runs from 0 to the largest signed 32-bit value, so negative lengths are out of
  // range.
  Edit.String("Text", [](TEdit& E, const std::string& V) { E.SetText(V); })
      .Integer("MaxLength", &TEdit::SetMaxLength, 0, 2147483647)
      .Boolean("ReadOnly", &TEdit::SetReadOnly)
      .Event("OnKeyPress", &TEdit::OnKeyPress)
      .Event("OnChange", &TEdit::OnChange);

  // Unlike TBevel, the other graphic control here, a label shows text and so takes the font, the
  // caption and the text alignment as well.
  TPublisher<TLabel> Label(R.Register<TLabel>("TLabel", Graphic));
  PublishAlign(Label);
  PublishVisibility(Label);
  PublishFont(Label);
  PublishCaption(Label);
  PublishClick(Label);
  PublishAlignment(Label, &TLabel::SetAlignment);
  Label.Boolean("AutoSize", &TLabel::SetAutoSize).Boolean("WordWrap", &TLabel::SetWordWrap);

  auto Group = Windowed<TGroupBox>(R, "TGroupBox");
  PublishCaption(Group);

  auto Radio = Windowed<TRadioGroup>(R, "TRadioGroup");
  PublishCaption(Radio);
  // ItemIndex may go down to -1, one below the first item's index, the usual value for no item
  // chosen. The dotted "Items.Strings" is a single property name here, not a path that is followed
  // step by step.
  Radio.Integer("Columns", &TRadioGroup::SetColumns, 1, 16)
      .Integer("ItemIndex", &TRadioGroup::SetItemIndex, -1, 2147483647)
      .Strings("Items.Strings",
               [](TRadioGroup& G, const std::vector<std::string>& Lines) {
                 // The lines arrive as a vector, while Assign takes a string list, so they are
                 // moved over one by one in their order.
                 TStringList L;
                 for (const std::string& S : Lines)
                   L.Add(S);
                 // L is a local, so the address passed is good for the length of this call and no
                 // longer.
                 G.Items()->Assign(&L);
               })
      .Event("OnClick", &TRadioGroup::OnClick);

  auto Track = Windowed<TTrackBar>(R, "TTrackBar");
  // Position, Min, Max and the selection get no bounds here, and nothing in the table relates them
  // to one another; that is left to the setters. LineSize and PageSize start at 1, so a step of 0
  // is out of range.
  Track.Integer("Min", &TTrackBar::SetMin)
      .Integer("Max", &TTrackBar::SetMax)
      .Integer("Position", &TTrackBar::SetPosition)
      .Integer("Frequency", &TTrackBar::SetFrequency)
      .Integer("SelStart", &TTrackBar::SetSelStart)
      .Integer("SelEnd", &TTrackBar::SetSelEnd)
      .Integer("LineSize", &TTrackBar::SetLineSize, 1, 2147483647)
      .Integer("PageSize", &TTrackBar::SetPageSize, 1, 2147483647)
      .Enum<TTrackBarOrientation>("Orientation", &TTrackBar::SetOrientation,
                                  {{"trHorizontal", trHorizontal}, {"trVertical", trVertical}})
      .Enum<TTickMark>(
          "TickMarks", &TTrackBar::SetTickMarks,
          {{"tmBottomRight", tmBottomRight}, {"tmTopLeft", tmTopLeft}, {"tmBoth", tmBoth}})
      .Enum<TTickStyle>("TickStyle", &TTrackBar::SetTickStyle,
                        {{"tsNone", tsNone}, {"tsAuto", tsAuto}, {"tsManual", tsManual}})
      .Event("OnChange", &TTrackBar::OnChange);

  auto Memo = Windowed<TMemo>(R, "TMemo");
  Memo.Strings("Lines.Strings",
               [](TMemo& M, const std::vector<std::string>& Lines) {
                 // The same route as the radio group's items: a temporary list carries the lines
                 // to Assign.
                 TStringList L;
                 for (const std::string& S : Lines)
                   L.Add(S);
                 M.Lines()->Assign(&L);
               })
      .Boolean("ReadOnly", &TMemo::SetReadOnly)
      .Boolean("WordWrap", &TMemo::SetWordWrap)
      .Enum<TScrollStyle>("ScrollBars", &TMemo::SetScrollBars,
                          {{"ssNone", ssNone},
                           {"ssHorizontal", ssHorizontal},
                           {"ssVertical", ssVertical},
                           {"ssBoth", ssBoth}})
      .Event("OnChange", &TMemo::OnChange);

  // Neither menu class has a parent record, as the nullptr shows, so none of the controls' entries
  // reach them. A main menu gets no entries of its own.
  R.Register<TMainMenu>("TMainMenu", nullptr);
  // The publisher is an unnamed temporary that lives to the end of this statement, which is long
  // enough for the whole chain. ShortCut names TShortCut explicitly because its setter takes that
  // type.
  TPublisher<TMenuItem>(R.Register<TMenuItem>("TMenuItem", nullptr))
      .String("Caption", &TMenuItem::SetCaption)
      .Integer<TShortCut>("ShortCut", &TMenuItem::SetShortCut)
      .Boolean("Enabled", &TMenuItem::SetEnabled)
      .Boolean("Visible", &TMenuItem::SetVisible)
      .Boolean("Checked", &TMenuItem::SetChecked)
      .Event("OnClick", &TMenuItem::OnClick);
}

}  // namespace platform
