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

std::size_t TTextHash::operator()(std::string_view S) const noexcept {
  // FNV-1a over the letters in upper case.
  // (64-bit even where size_t is narrower, as in WebAssembly.)
  std::uint64_t Hash = 14695981039346656037u;
  for (char C : S) {
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    Hash = (Hash ^ static_cast<unsigned char>(C)) * 1099511628211u;
  }
  return static_cast<std::size_t>(Hash);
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

// The owned components by name. Where two share a name, the one earlier in the list is the
// one found; such a table is given up at the next change of one of those names, and built
// again when it is needed.
struct TComponent::TNameIndex {
  std::unordered_map<std::string, TComponent*, TTextHash, TTextEqual> First;
  bool Shared = false;  // some name belongs to more than one component
};

// A Notification under way: the owned components from Next to End (not included) have yet
// to hear it. Components added meanwhile lie beyond End and hear nothing of it.
struct TComponent::TBroadcast {
  std::size_t Next;
  std::size_t End;
  TBroadcast* Outer;
};

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  DestroyComponents();
  if (FOwner != nullptr) {
    FOwner->RemoveComponent(this);
    // The owner and the siblings drop their references to this component.
    FOwner->Notification(this, opRemove);
  }
}

void TComponent::InsertComponent(TComponent* AComponent) {
  const bool Heard = Hears();
  FComponents.push_back(AComponent);
  if (AComponent->Hears()) ++FHearing;
  if (!Heard && FOwner != nullptr) ++FOwner->FHearing;
  // A new component has no name yet: the name index learns of it from SetName.
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // Components mostly go last first: look from the end.
  const auto It = std::find(FComponents.rbegin(), FComponents.rend(), AComponent);
  if (It == FComponents.rend()) return;
  const auto Index = static_cast<std::size_t>(FComponents.rend() - It) - 1;
  FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(Index));
  for (TBroadcast* B = FBroadcasts; B != nullptr; B = B->Outer) {
    if (Index < B->Next) --B->Next;
    if (Index < B->End) --B->End;
  }
  if (AComponent->Hears()) --FHearing;
  if (!Hears() && FOwner != nullptr) --FOwner->FHearing;
  if (FNames != nullptr && !AComponent->FName.empty()) {
    // An owner on its way out loses all its components: the names go in one piece.
    if (FNames->Shared || FDestroying)
      FNames.reset();
    else
      FNames->First.erase(AComponent->FName);
  }
}

void TComponent::SetPlainNotification() {
  const bool Heard = Hears();
  FPlainNotification = true;
  if (Heard && !Hears() && FOwner != nullptr) --FOwner->FHearing;
}

void TComponent::SetName(std::string Value) {
  TNameIndex* Names = FOwner != nullptr ? FOwner->FNames.get() : nullptr;
  if (Names == nullptr || SameText(Value, FName)) {
    FName = std::move(Value);
    return;
  }
  if (!FName.empty()) {
    if (Names->Shared) {
      FOwner->FNames.reset();
      FName = std::move(Value);
      return;
    }
    Names->First.erase(FName);
  }
  FName = std::move(Value);
  if (FName.empty()) return;
  // Of two components of one name the earlier one is found, and which that is the index
  // cannot tell: it is built again.
  if (!Names->First.try_emplace(FName, this).second) FOwner->FNames.reset();
}

void TComponent::BuildNameIndex() const {
  auto Names = std::make_unique<TNameIndex>();
  for (TComponent* C : FComponents)
    if (!C->FName.empty() && !Names->First.try_emplace(C->FName, C).second) Names->Shared = true;
  FNames = std::move(Names);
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
  // A component of a class without a Notification of its own, owning nothing, has nothing
  // to do with the news.
  if (FHearing == 0) return;
  // A component may delete others when it hears of a removal: the broadcast keeps its place
  // as they leave the list.
  TBroadcast Broadcast{0, FComponents.size(), FBroadcasts};
  FBroadcasts = &Broadcast;
  struct TPop {
    TComponent& Self;
    ~TPop() { Self.FBroadcasts = Self.FBroadcasts->Outer; }
  } Pop{*this};
  while (Broadcast.Next < Broadcast.End) {
    TComponent* C = FComponents[Broadcast.Next++];
    if (C != AComponent && C->Hears()) C->Notification(AComponent, Operation);
  }
}

TComponent* TComponent::Components(int32_t Index) const {
  return FComponents.at(static_cast<std::size_t>(Index));
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  if (FNames == nullptr) BuildNameIndex();
  const auto It = FNames->First.find(AName);
  return It == FNames->First.end() ? nullptr : It->second;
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

const TPropertyInfo* TClassInfo::FindProperty(std::string_view AName) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (const TPropertyInfo* P = C->FProperties.Find(AName)) return P;
  return nullptr;
}

const THandlerInfo* TClassInfo::FindHandler(std::string_view AName) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (const THandlerInfo* H = C->FHandlers.Find(AName)) return H;
  return nullptr;
}

const TFieldInfo* TClassInfo::FindField(std::string_view AName) const {
  for (const TClassInfo* C = this; C != nullptr; C = C->FParent)
    if (const TFieldInfo* F = C->FFields.Find(AName)) return F;
  return nullptr;
}

std::vector<const TFieldInfo*> TClassInfo::Fields() const {
  std::vector<const TFieldInfo*> Result;
  if (FParent != nullptr) Result = FParent->Fields();
  for (const TFieldInfo& F : FFields.Entries())
    Result.push_back(&F);
  return Result;
}

void TClassInfo::AddProperty(TPropertyInfo Info) {
  FProperties.Put(std::move(Info));
}
void TClassInfo::AddHandler(THandlerInfo Info) {
  FHandlers.Put(std::move(Info));
}
void TClassInfo::AddField(TFieldInfo Info) {
  FFields.Put(std::move(Info));
}

const TClassInfo* TClassRegistry::Find(std::string_view AName) const {
  const auto It = FByName.find(AName);
  return It == FByName.end() ? nullptr : It->second;
}

const TClassInfo* TClassRegistry::Find(std::type_index Type) const {
  const auto It = FByType.find(Type);
  return It == FByType.end() ? nullptr : It->second;
}

TClassInfo& TClassRegistry::Add(std::unique_ptr<TClassInfo> Info) {
  FByName.try_emplace(Info->Name(), Info.get());
  FByType.try_emplace(Info->Type(), Info.get());
  FClasses.push_back(std::move(Info));
  return *FClasses.back();
}

TClassRegistry& RegisteredClasses() {
  static TClassRegistry Registry;
  return Registry;
}

}  // namespace platform
