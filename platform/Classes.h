// Class library basics: the root classes, ownership of components, string lists and the
// stream errors.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"

namespace platform {

// The name of a C++ class without its namespace, as error messages show it ("TBitmap").
std::string ClassNameOf(const std::type_info& Type);

// ASCII letters compared without regard to case, as names in stored layouts are.
bool SameText(std::string_view A, std::string_view B) noexcept;

// Hashing and comparing as SameText does, for tables of names.
struct TTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view S) const noexcept;
};
struct TTextEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept { return SameText(A, B); }
};

class TObject {
 public:
  virtual ~TObject() = default;
  // The class's name without its namespace, as error messages show it ("TBitmap").
  std::string ClassName() const;
};

// The handler of an event that only tells who sent it.
using TNotifyEvent = std::function<void(TObject* Sender)>;
// The handler of a typed character: it may change Key, or set it to 0 to discard it.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class TPersistent : public TObject {
 public:
  // Copies Source into this object. A pair of classes that cannot be assigned raises
  // EConvertError ("Cannot assign a TX to a TY").
  virtual void Assign(TPersistent* Source);

 protected:
  // Called by Assign when this class does not know Source's class; Dest is the target.
  virtual void AssignTo(TPersistent* Dest);
};

enum TOperation : std::uint8_t { opInsert, opRemove };

// A component may own others: the owner deletes what it owns when it is deleted, and a
// component deleted earlier leaves its owner's list.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string Value);
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t Index) const;
  // The owned component of that name (letters compared without regard to case), or
  // nullptr.
  TComponent* FindComponent(std::string_view AName) const;
  // Deletes every owned component now, last first.
  void DestroyComponents();

  // True while a stored layout is being read into this component; it ends with Loaded.
  bool Loading() const { return FLoading; }
  void SetLoading(bool Value) { FLoading = Value; }
  // Called once the layout that created or filled this component has been read whole,
  // its references resolved; ends the loading state.
  virtual void Loaded() { FLoading = false; }
  // True from the start of the destructor.
  bool Destroying() const { return FDestroying; }

  // Places this component in AParent, the component whose block encloses it in a layout
  // (a control in its window, a menu item in its menu). Returns false, changing nothing,
  // when this kind of component cannot be placed there.
  virtual bool SetParentComponent(TComponent* AParent);

  // AComponent, owned by this component's owner (or by this one), is being inserted or
  // removed: a component that refers to it drops the reference on opRemove. The default
  // passes the news on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 protected:
  // For destructors of derived classes that take their parts down before this class's
  // destructor runs: from here on Destroying() is True.
  void MarkDestroying() { FDestroying = true; }

 private:
  friend class TClassRegistry;
  struct TNameIndex;
  struct TBroadcast;

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Whether news of a removal can matter to this component: its class has a Notification
  // of its own, or it owns components that may hear it.
  bool Hears() const { return !FPlainNotification || !FComponents.empty(); }
  // For the class registry, which creates components of classes it knows to keep
  // TComponent's Notification.
  void SetPlainNotification();
  void BuildNameIndex() const;

  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
  // The owned components by name, built by the first FindComponent and kept from then on.
  mutable std::unique_ptr<TNameIndex> FNames;
  // The Notifications passing over FComponents now, innermost first.
  TBroadcast* FBroadcasts = nullptr;
  // How many of FComponents hear of removals.
  std::size_t FHearing = 0;
  bool FPlainNotification = false;
  bool FLoading = false;
  bool FDestroying = false;
};

// An ordered list of lines.
class TStrings : public TPersistent {
 public:
  virtual int32_t Count() const = 0;
  virtual const std::string& Strings(int32_t Index) const = 0;
  virtual void Add(std::string S) = 0;
  virtual void Clear() = 0;
  // The lines joined, each followed by a line break.
  std::string Text() const;
  void Assign(TPersistent* Source) override;
};

class TStringList : public TStrings {
 public:
  TStringList() = default;
  int32_t Count() const override { return static_cast<int32_t>(FItems.size()); }
  // Raises EStringListError ("List index out of bounds (N)") outside 0 .. Count - 1.
  const std::string& Strings(int32_t Index) const override;
  void Add(std::string S) override { FItems.push_back(std::move(S)); }
  void Clear() override { FItems.clear(); }

 private:
  std::vector<std::string> FItems;
};

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// ---------------------------------------------------------------------------------------
// Published properties, handlers and fields: the tables a stored layout is read through.
// Each class registers its own table under its name; a class finds the entries of its
// ancestors through its parent.

enum TPropertyKind : std::uint8_t {
  pkOrdinal,    // an integer, True/False or an enumeration identifier
  pkString,     // a quoted string
  pkSet,        // [ident, ...]: a bit mask of the elements' bit numbers
  pkStrings,    // ( 'line' ... ): a string list
  pkBinary,     // { hex }: bytes
  pkComponent,  // the name of another component of the same root
  pkEvent       // the name of one of the root's published handlers
};

struct TIdentValue {
  std::string Name;
  std::int64_t Value;
};

struct TPropertyInfo {
  std::string Name;
  TPropertyKind Kind = pkOrdinal;
  // pkOrdinal: the identifiers it takes and their values; pkSet: its elements and their
  // bit numbers (0 to 62).
  std::vector<TIdentValue> Idents;
  // pkOrdinal: whether it takes integers, and which.
  bool TakesIntegers = false;
  std::int64_t Min = 0, Max = 0;
  // pkComponent: the class a referenced component must have; pkEvent: the handler
  // type, for messages.
  std::string TypeName;
  std::function<bool(const TComponent&)> Accepts;  // pkComponent
  std::type_index EventType = typeid(void);        // pkEvent: the std::function type

  std::function<void(TObject&, std::int64_t)> SetOrdinal;  // pkOrdinal, pkSet
  std::function<void(TObject&, const std::string&)> SetString;
  std::function<void(TObject&, const std::vector<std::string>&)> SetStrings;
  std::function<void(TObject&, const std::vector<std::uint8_t>&)> SetBinary;
  std::function<void(TObject&, TComponent*)> SetComponent;
  // The handler arrives as a std::any holding a std::function of EventType.
  std::function<void(TObject&, const std::any&)> SetEvent;
};

// A published method of a root class (a form), bound to an instance on request.
struct THandlerInfo {
  std::string Name;
  std::type_index Type = typeid(void);  // the std::function type it binds to
  std::function<std::any(TObject& Instance)> Bind;
};

// A published field of a root class: it is set to the component of its name.
struct TFieldInfo {
  std::string Name;
  std::string TypeName;
  // False, changing nothing, when Value is not of the field's class.
  std::function<bool(TObject& Instance, TComponent* Value)> Set;
};

class TClassInfo {
 public:
  using TFactory = std::function<TComponent*(TComponent* Owner)>;

  TClassInfo(std::string Name, const TClassInfo* Parent, std::type_index Type,
             std::function<bool(const TObject&)> IsInstance, TFactory Factory);

  const std::string& Name() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  std::type_index Type() const { return FType; }
  bool IsInstance(const TObject& Object) const { return FIsInstance(Object); }
  // Whether a layout may create instances (window classes are created by the
  // application, not by their own layouts).
  bool Creatable() const { return static_cast<bool>(FFactory); }
  TComponent* Create(TComponent* Owner) const { return FFactory(Owner); }
  bool InheritsFrom(const TClassInfo& Other) const;

  // Entries of this class, then of its ancestors; names compared without regard to case.
  const TPropertyInfo* FindProperty(std::string_view AName) const;
  const THandlerInfo* FindHandler(std::string_view AName) const;
  const TFieldInfo* FindField(std::string_view AName) const;
  // The fields of this class and its ancestors, ancestors' first.
  std::vector<const TFieldInfo*> Fields() const;

  // A later entry of the same name replaces the earlier one.
  void AddProperty(TPropertyInfo Info);
  void AddHandler(THandlerInfo Info);
  void AddField(TFieldInfo Info);

 private:
  // Entries in the order they were added, found by name.
  template <class TEntry>
  class TTable {
   public:
    const TEntry* Find(std::string_view AName) const {
      const auto It = FIndex.find(AName);
      return It == FIndex.end() ? nullptr : &FEntries[It->second];
    }
    void Put(TEntry Entry) {
      const auto [It, Added] = FIndex.try_emplace(Entry.Name, FEntries.size());
      if (Added)
        FEntries.push_back(std::move(Entry));
      else
        FEntries[It->second] = std::move(Entry);
    }
    const std::vector<TEntry>& Entries() const { return FEntries; }

   private:
    std::vector<TEntry> FEntries;
    std::unordered_map<std::string, std::size_t, TTextHash, TTextEqual> FIndex;
  };

  std::string FName;
  const TClassInfo* FParent;
  std::type_index FType;
  std::function<bool(const TObject&)> FIsInstance;
  TFactory FFactory;
  TTable<TPropertyInfo> FProperties;
  TTable<THandlerInfo> FHandlers;
  TTable<TFieldInfo> FFields;
};

class TClassRegistry {
 public:
  TClassRegistry() = default;
  TClassRegistry(const TClassRegistry&) = delete;
  TClassRegistry& operator=(const TClassRegistry&) = delete;

  // Registers T under AName below Parent (nullptr for a root of the class tree). With
  // Creatable, layouts can create instances through T(TComponent* Owner). Registering T
  // again returns its entry unchanged.
  template <class T>
  TClassInfo& Register(std::string AName, const TClassInfo* Parent, bool Creatable = true);

  const TClassInfo* Find(std::string_view AName) const;
  const TClassInfo* Find(std::type_index Type) const;
  // The entry of Object's own class, or nullptr when that class is not registered.
  const TClassInfo* ClassOf(const TObject& Object) const { return Find(typeid(Object)); }

 private:
  TClassInfo& Add(std::unique_ptr<TClassInfo> Info);
  // A component of T whose class keeps TComponent's Notification is marked so.
  template <class T>
  static T* Created(T* Component) {
    if constexpr (requires { &T::Notification; }) {
      using TPlain = void (TComponent::*)(TComponent*, TOperation);
      if constexpr (std::is_same_v<decltype(&T::Notification), TPlain>)
        Component->SetPlainNotification();
    }
    return Component;
  }

  std::vector<std::unique_ptr<TClassInfo>> FClasses;
  // The first class registered under a name, and the class of each type.
  std::unordered_map<std::string, const TClassInfo*, TTextHash, TTextEqual> FByName;
  std::unordered_map<std::type_index, const TClassInfo*> FByType;
};

// The registry the program's classes are registered in.
TClassRegistry& RegisteredClasses();

template <class T>
TClassInfo& TClassRegistry::Register(std::string AName, const TClassInfo* Parent, bool Creatable) {
  static_assert(std::is_base_of_v<TComponent, T>);
  if (const TClassInfo* Existing = Find(typeid(T))) return const_cast<TClassInfo&>(*Existing);
  TClassInfo::TFactory Factory;
  if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, TComponent*>) {
    if (Creatable) Factory = [](TComponent* Owner) -> TComponent* { return Created(new T(Owner)); };
  }
  return Add(std::make_unique<TClassInfo>(
      std::move(AName), Parent, std::type_index(typeid(T)),
      [](const TObject& Object) { return dynamic_cast<const T*>(&Object) != nullptr; },
      std::move(Factory)));
}

// What an event holds once bound to a published handler: the instance and its method.
// A std::function's target<TMethodHandler<...>>() tells which method it calls.
template <class T, class... A>
struct TMethodHandler {
  T* Instance;
  void (T::*Method)(A...);
  void operator()(A... Args) const { (Instance->*Method)(Args...); }
};

// Fills the table of class T with typed setters; each entry casts the instance back to T.
template <class T>
class TPublisher {
 public:
  explicit TPublisher(TClassInfo& Info) : FInfo(Info) {}

  // An integer property taking V; the range defaults to V's.
  template <class V = std::int32_t, class F>
  TPublisher& Integer(std::string AName, F Setter,
                      std::int64_t Min = static_cast<std::int64_t>(std::numeric_limits<V>::min()),
                      std::int64_t Max = static_cast<std::int64_t>(std::numeric_limits<V>::max())) {
    TPropertyInfo P = Named(std::move(AName), pkOrdinal);
    P.TakesIntegers = true;
    P.Min = Min;
    P.Max = Max;
    P.SetOrdinal = [Setter](TObject& O, std::int64_t Value) {
      std::invoke(Setter, Self(O), static_cast<V>(Value));
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  template <class F>
  TPublisher& Boolean(std::string AName, F Setter) {
    return Enum<bool>(std::move(AName), Setter, {{"False", false}, {"True", true}});
  }

  // An enumeration property: each identifier stands for one value of E.
  template <class E, class F>
  TPublisher& Enum(std::string AName, F Setter,
                   std::initializer_list<std::pair<const char*, E>> Values) {
    TPropertyInfo P = Named(std::move(AName), pkOrdinal);
    for (const auto& [Ident, Value] : Values)
      P.Idents.push_back(TIdentValue{Ident, static_cast<std::int64_t>(Value)});
    P.SetOrdinal = [Setter](TObject& O, std::int64_t Value) {
      std::invoke(Setter, Self(O), static_cast<E>(Value));
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  // An enumeration that also takes integers in [Min, Max] (colours, for instance).
  template <class V, class F>
  TPublisher& IntegerOrIdent(std::string AName, F Setter,
                             std::initializer_list<std::pair<const char*, V>> Values,
                             std::int64_t Min, std::int64_t Max) {
    Enum<V>(AName, Setter, Values);
    TPropertyInfo P = *FInfo.FindProperty(AName);
    P.TakesIntegers = true;
    P.Min = Min;
    P.Max = Max;
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  // A set property: Setter receives the mask of the elements' bits, as M.
  template <class M, class F>
  TPublisher& Set(std::string AName, F Setter,
                  std::initializer_list<std::pair<const char*, int>> Elements) {
    TPropertyInfo P = Named(std::move(AName), pkSet);
    for (const auto& [Ident, Bit] : Elements)
      P.Idents.push_back(TIdentValue{Ident, Bit});
    P.SetOrdinal = [Setter](TObject& O, std::int64_t Mask) {
      std::invoke(Setter, Self(O), static_cast<M>(Mask));
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  template <class F>
  TPublisher& String(std::string AName, F Setter) {
    TPropertyInfo P = Named(std::move(AName), pkString);
    P.SetString = [Setter](TObject& O, const std::string& Value) {
      std::invoke(Setter, Self(O), Value);
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  template <class F>
  TPublisher& Strings(std::string AName, F Setter) {
    TPropertyInfo P = Named(std::move(AName), pkStrings);
    P.SetStrings = [Setter](TObject& O, const std::vector<std::string>& Value) {
      std::invoke(Setter, Self(O), Value);
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  template <class F>
  TPublisher& Binary(std::string AName, F Setter) {
    TPropertyInfo P = Named(std::move(AName), pkBinary);
    P.SetBinary = [Setter](TObject& O, const std::vector<std::uint8_t>& Value) {
      std::invoke(Setter, Self(O), Value);
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  // A reference to another component of the root, which must be a C.
  template <class C, class F>
  TPublisher& Component(std::string AName, F Setter) {
    TPropertyInfo P = Named(std::move(AName), pkComponent);
    P.TypeName = ClassNameOf(typeid(C));
    P.Accepts = [](const TComponent& Value) { return dynamic_cast<const C*>(&Value) != nullptr; };
    P.SetComponent = [Setter](TObject& O, TComponent* Value) {
      std::invoke(Setter, Self(O), dynamic_cast<C*>(Value));
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  // An event: a std::function member that a handler of the same type is bound to.
  template <class TEvent, class TOwnerClass>
  TPublisher& Event(std::string AName, TEvent TOwnerClass::*Field) {
    static_assert(std::is_base_of_v<TOwnerClass, T>);
    TPropertyInfo P = Named(std::move(AName), pkEvent);
    P.EventType = typeid(TEvent);
    P.SetEvent = [Field](TObject& O, const std::any& Handler) {
      Self(O).*Field = std::any_cast<const TEvent&>(Handler);
    };
    FInfo.AddProperty(std::move(P));
    return *this;
  }

  // A published handler: a method of T that events of the same signature bind to.
  template <class... A>
  TPublisher& Handler(std::string AName, void (T::*Method)(A...)) {
    using TFunction = std::function<void(A...)>;
    THandlerInfo H;
    H.Name = std::move(AName);
    H.Type = typeid(TFunction);
    H.Bind = [Method](TObject& O) -> std::any {
      return TFunction(TMethodHandler<T, A...>{&Self(O), Method});
    };
    FInfo.AddHandler(std::move(H));
    return *this;
  }

  // A published field: set to the root's component of that name, which must be a C.
  template <class C>
  TPublisher& Field(std::string AName, C* T::*Member) {
    TFieldInfo F;
    F.Name = std::move(AName);
    F.TypeName = ClassNameOf(typeid(C));
    F.Set = [Member](TObject& O, TComponent* Value) {
      C* Typed = dynamic_cast<C*>(Value);
      if (Value != nullptr && Typed == nullptr) return false;
      Self(O).*Member = Typed;
      return true;
    };
    FInfo.AddField(std::move(F));
    return *this;
  }

 private:
  static T& Self(TObject& O) { return dynamic_cast<T&>(O); }
  static TPropertyInfo Named(std::string AName, TPropertyKind Kind) {
    TPropertyInfo P;
    P.Name = std::move(AName);
    P.Kind = Kind;
    return P;
  }

  TClassInfo& FInfo;
};

}  // namespace platform
