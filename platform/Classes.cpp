#include "platform/Classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform {

std::string ClassNameOf(const std::type_info& Type) {
  const char* Mangled = Type.name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  std::string Name = Status == 0 && Demangled ? Demangled.get() : Mangled;
  const auto Colon = Name.rfind("::");
  return Colon == std::string::npos ? Name : Name.substr(Colon + 2);
}

bool SameText(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
}

std::string TObject::ClassName() const {
  return ClassNameOf(typeid(*this));
}

void TPersistent::Assign(TPersistent* Source) {
  if (Source != nullptr) {
    Source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  DestroyComponents();
  if (FOwner != nullptr) {
    auto& Siblings = FOwner->FComponents;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    // The owner and the siblings drop their references to this component.
    FOwner->Notification(this, opRemove);
  }
}

void TComponent::DestroyComponents() {
  // Last created, first deleted; each leaves the list itself.
  while (!FComponents.empty())
    delete FComponents.back();
}

bool TComponent::SetParentComponent(TComponent*) {
  return false;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // A copy: a component may delete others when it hears of a removal.
  const std::vector<TComponent*> Owned = FComponents;
  for (TComponent* C : Owned)
    if (C != AComponent &&
        std::find(FComponents.begin(), FComponents.end(), C) != FComponents.end())
      C->Notification(AComponent, Operation);
}

TComponent* TComponent::Components(int32_t Index) const {
  return FComponents.at(static_cast<std::size_t>(Index));
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* C : FComponents)
    if (SameText(C->FName, AName)) return C;
  return nullptr;
}

std::string TStrings::Text() const {
  std::string Result;
  for (int32_t I = 0; I < Count(); ++I)
    Result += Strings(I) + '\n';
  return Result;
}

void TStrings::Assign(TPersistent* Source) {
  if (auto* S = dynamic_cast<TStrings*>(Source)) {
    if (S == this) return;
    Clear();
    for (int32_t I = 0; I < S->Count(); ++I)
      Add(S->Strings(I));
    return;
  }
  TPersistent::Assign(Source);
}

const std::string& TStringList::Strings(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

TClassInfo::TClassInfo(std::string Name, const TClassInfo* Parent, std::type_index Type,
                       std::function<bool(const TObject&)> IsInstance, TFactory Factory)
    : FName(std::move(Name)),
      FParent(Parent),
      FType(Type),
      FIsInstance(std::move(IsInstance)),
      FFactory(std::move(Factory)) {}

bool TClassInfo::InheritsFrom(const TClassInfo& Other) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (C == &Other) return true;
  return false;
}

namespace {

template <class TEntry>
const TEntry* FindIn(const std::vector<TEntry>& Entries, std::string_view Name) {
  for (const TEntry& E : Entries)
    if (SameText(E.Name, Name)) return &E;
  return nullptr;
}

template <class TEntry>
void Replace(std::vector<TEntry>& Entries, TEntry Entry) {
  for (TEntry& E : Entries)
    if (SameText(E.Name, Entry.Name)) {
      E = std::move(Entry);
      return;
    }
  Entries.push_back(std::move(Entry));
}

}  // namespace

const TPropertyInfo* TClassInfo::FindProperty(std::string_view AName) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (const TPropertyInfo* P = FindIn(C->FProperties, AName)) return P;
  return nullptr;
}

const THandlerInfo* TClassInfo::FindHandler(std::string_view AName) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (const THandlerInfo* H = FindIn(C->FHandlers, AName)) return H;
  return nullptr;
}

const TFieldInfo* TClassInfo::FindField(std::string_view AName) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (const TFieldInfo* F = FindIn(C->FFields, AName)) return F;
  return nullptr;
}

std::vector<const TFieldInfo*> TClassInfo::Fields() const {
  std::vector<const TFieldInfo*> Result;
  if (FParent != nullptr) Result = FParent->Fields();
  for (const TFieldInfo& F : FFields)
    Result.push_back(&F);
  return Result;
}

void TClassInfo::AddProperty(TPropertyInfo Info) {
  Replace(FProperties, std::move(Info));
}
void TClassInfo::AddHandler(THandlerInfo Info) {
  Replace(FHandlers, std::move(Info));
}
void TClassInfo::AddField(TFieldInfo Info) {
  Replace(FFields, std::move(Info));
}

const TClassInfo* TClassRegistry::Find(std::string_view AName) const {
  for (const auto& C : FClasses)
    if (SameText(C->Name(), AName)) return C.get();
  return nullptr;
}

const TClassInfo* TClassRegistry::Find(std::type_index Type) const {
  for (const auto& C : FClasses)
    if (C->Type() == Type) return C.get();
  return nullptr;
}

TClassInfo& TClassRegistry::Add(std::unique_ptr<TClassInfo> Info) {
  FClasses.push_back(std::move(Info));
  return *FClasses.back();
}

TClassRegistry& RegisteredClasses() {
  static TClassRegistry Registry;
  return Registry;
}

}  // namespace platform
