// Class library basics: the root classes, ownership of components, string lists and the
// stream errors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace platform {

class TObject {
 public:
  virtual ~TObject() = default;
  // The class's name without its namespace, as error messages show it ("TBitmap").
  std::string ClassName() const;
};

// The handler of an event that only tells who sent it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
 public:
  // Copies Source into this object. A pair of classes that cannot be assigned raises
  // EConvertError ("Cannot assign a TX to a TY").
  virtual void Assign(TPersistent* Source);

 protected:
  // Called by Assign when this class does not know Source's class; Dest is the target.
  virtual void AssignTo(TPersistent* Dest);
};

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
  void SetName(std::string Value) { FName = std::move(Value); }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t Index) const;
  // The owned component of that name, or nullptr.
  TComponent* FindComponent(const std::string& AName) const;

 private:
  TComponent* FOwner;
  std::string FName;
  std::vector<TComponent*> FComponents;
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

}  // namespace platform
