// The extension module behind the Python package: numpy arrays in and out of the component,
// the table of operations as Python sees it, the picture files and the batch form's one file.
// The package's functions are made in Python from the table this module hands over, so no
// operation is named here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlInto.h"
#include "component/VistrlMorphKernels.h"
#include "component/VistrlOperations.h"
#include "component/VistrlWorkers.h"
#include "pipeline/Pipeline.h"
#include "platform/Classes.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "platform/pictures/PendingSaves.h"

#ifndef VISTREL_VERSION
#error "VISTREL_VERSION is set by the build"
#endif

namespace py = pybind11;

namespace {

namespace fs = std::filesystem;
using Vistrl::TVistrel;
using Vistrl::Ops::EChainError;
using Vistrl::Ops::TArgument;
using Vistrl::Ops::TOperationInfo;
using Vistrl::Ops::TStep;
using Vistrl::Ops::TType;
using Vistrl::Ops::TValue;

// The component's settings (vector target, worker threads) must not change while an
// operation runs on another thread; operations share this lock, the settings take it alone.
// A setting that waits lets no new operation start, so it waits for the ones already running
// and no longer: the system's shared mutex may let a steady stream of operations pass it by
// for as long as they come. Never taken twice on one thread; only ever waited for with the
// interpreter's lock released.
class TSettingsGate {
 public:
  void lock_shared() {
    std::unique_lock Held(FLock);
    FChanged.wait(Held, [&] { return FWaiting == 0 && !FChanging; });
    ++FRunning;
  }
  void unlock_shared() {
    std::lock_guard Held(FLock);
    if (--FRunning == 0 && FWaiting != 0) FChanged.notify_all();
  }
  void lock() {
    std::unique_lock Held(FLock);
    ++FWaiting;
    FChanged.wait(Held, [&] { return FRunning == 0 && !FChanging; });
    --FWaiting;
    FChanging = true;
  }
  void unlock() {
    std::lock_guard Held(FLock);
    FChanging = false;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FRunning = 0, FWaiting = 0;
  bool FChanging = false;
};
TSettingsGate SettingsLock;

// vistrel.Error, made with the module and kept for the life of the process.
py::handle ErrorType;

// A picture as numpy gives it: rows top first, each pixel three bytes red, green, blue, or
// four with alpha last, at any strides (negative ones included). The array is held for as
// long as this is.
struct TPicture {
  py::array Array;
  std::uint8_t* Data = nullptr;
  std::int32_t Height = 0, Width = 0;
  py::ssize_t Row = 0, Col = 0, Channel = 0;  // strides in bytes
  int Channels = 3;
};

std::string Text(py::handle Obj) {
  return py::str(Obj);
}

std::string TypeName(py::handle Obj) {
  return py::str(py::type::handle_of(Obj).attr("__name__"));
}

std::string ShapeText(const py::array& A) {
  std::string S = "(";
  for (py::ssize_t I = 0; I < A.ndim(); ++I)
    S += (I ? ", " : "") + std::to_string(A.shape(I));
  return S + (A.ndim() == 1 ? ",)" : ")");
}

// Four says whether the picture may have four channels (the operations) or only three (the
// picture files).
TPicture CheckPicture(py::handle Obj, const std::string& What, bool Written, bool Four = false) {
  if (!py::isinstance<py::array>(Obj))
    throw py::type_error(What +
                         (Four ? " must be a numpy array of shape (height, width, 3) or (height, "
                                 "width, 4) and dtype uint8, not "
                               : " must be a numpy array of shape (height, width, 3) and dtype "
                                 "uint8, not ") +
                         TypeName(Obj));
  TPicture P;
  P.Array = py::reinterpret_borrow<py::array>(Obj);
  const py::dtype Type = P.Array.dtype();
  if (Type.kind() != 'u' || Type.itemsize() != 1)
    throw py::type_error(What + " has dtype " + Text(Type) + ", not uint8");
  if (P.Array.ndim() != 3 || !(P.Array.shape(2) == 3 || (Four && P.Array.shape(2) == 4)))
    throw py::value_error(What + " has shape " + ShapeText(P.Array) +
                          (Four ? ", not (height, width, 3) or (height, width, 4): red, green, "
                                  "blue and alpha"
                                : ", not (height, width, 3): red, green and blue"));
  if (P.Array.shape(0) == 0 || P.Array.shape(1) == 0)
    throw py::value_error(What + " has shape " + ShapeText(P.Array) +
                          ": a picture has at least one row and one column");
  if (P.Array.shape(0) > std::numeric_limits<std::int32_t>::max() ||
      P.Array.shape(1) > std::numeric_limits<std::int32_t>::max() ||
      P.Array.shape(0) * P.Array.shape(1) > platform::TBitmap::MaxPixels)
    throw py::value_error(What + " has shape " + ShapeText(P.Array) + ": more than " +
                          std::to_string(platform::TBitmap::MaxPixels) + " pixels");
  if (Written && !P.Array.writeable()) throw py::value_error(What + " is read-only");
  P.Data = static_cast<std::uint8_t*>(const_cast<void*>(P.Array.data()));
  P.Height = static_cast<std::int32_t>(P.Array.shape(0));
  P.Width = static_cast<std::int32_t>(P.Array.shape(1));
  P.Row = P.Array.strides(0);
  P.Col = P.Array.strides(1);
  P.Channel = P.Array.strides(2);
  P.Channels = static_cast<int>(P.Array.shape(2));
  return P;
}

// Between the array and a bitmap's rows. Swap exchanges the first and third byte of every
// pixel, for the picture files, whose bitmap holds blue first. The operations do without it:
// each treats the three channels alike (a point function per channel, pixels moved or chosen
// whole, a majority of channels), so the array's red may sit where the component keeps blue
// and the bytes that come back are the same. The rows keep their places: row 0 of the array
// is the picture's top row, as ScanLine counts them, since the order of the component's
// folds follows the rows.
const std::uint8_t* PixelAt(const TPicture& P, std::int32_t Y, std::int32_t X) {
  return P.Data + Y * P.Row + X * P.Col;
}

void CopyIn(const TPicture& P, platform::TBitmap& B, bool Swap) {
  const std::size_t Bytes = static_cast<std::size_t>(P.Width) * 3;
  const bool Packed = P.Col == 3 && P.Channel == 1;
  for (std::int32_t Y = 0; Y < P.Height; ++Y) {
    std::uint8_t* To = B.ScanLine(Y);
    if (Packed && !Swap) {
      std::memcpy(To, PixelAt(P, Y, 0), Bytes);
      continue;
    }
    const py::ssize_t C0 = Swap ? 2 * P.Channel : 0, C2 = Swap ? 0 : 2 * P.Channel;
    for (std::int32_t X = 0; X < P.Width; ++X, To += 3) {
      const std::uint8_t* From = PixelAt(P, Y, X);
      To[0] = From[C0];
      To[1] = From[P.Channel];
      To[2] = From[C2];
    }
  }
}

void CopyOut(const platform::TBitmap& B, const TPicture& P, bool Swap) {
  const std::size_t Bytes = static_cast<std::size_t>(P.Width) * 3;
  const bool Packed = P.Col == 3 && P.Channel == 1;
  for (std::int32_t Y = 0; Y < P.Height; ++Y) {
    const std::uint8_t* From = B.ScanLine(Y);
    if (Packed && !Swap) {
      std::memcpy(const_cast<std::uint8_t*>(PixelAt(P, Y, 0)), From, Bytes);
      continue;
    }
    const py::ssize_t C0 = Swap ? 2 * P.Channel : 0, C2 = Swap ? 0 : 2 * P.Channel;
    for (std::int32_t X = 0; X < P.Width; ++X, From += 3) {
      std::uint8_t* To = const_cast<std::uint8_t*>(PixelAt(P, Y, X));
      To[C0] = From[0];
      To[P.Channel] = From[1];
      To[C2] = From[2];
    }
  }
}

// The picture files' bitmaps hold blue first, the arrays' copies red first (see CopyIn).
void SwapRedBlue(platform::TBitmap& B) {
  for (std::int32_t Y = 0; Y < B.Height(); ++Y) {
    std::uint8_t* P = B.ScanLine(Y);
    for (std::int32_t X = 0; X < B.Width(); ++X, P += 3)
      std::swap(P[0], P[2]);
  }
}

// The bytes of B's rows.
std::size_t BytesOf(const platform::TBitmap& B) {
  return std::size_t{B.Stride()} * static_cast<std::size_t>(B.Height());
}

// Each thread's last copy of a second picture, for the next call on a picture of that size.
thread_local std::shared_ptr<platform::TBitmap> Spare;

// A second picture's copy, made with the interpreter's lock released. Each thread keeps the
// last one for the next call on a picture of that size (see TPool for why), unless it is
// larger than what a thread keeps of the class library's blocks (platform::KeptMemMost).
std::shared_ptr<platform::TBitmap> BitmapOf(const TPicture& P, bool Swap) {
  std::shared_ptr<platform::TBitmap> B;
  if (Spare && Spare.use_count() == 1 && Spare->Width() == P.Width && Spare->Height() == P.Height)
    B = Spare;
  else
    B = std::make_shared<platform::TBitmap>();
  py::gil_scoped_release Unlocked;
  B->SetSize(P.Width, P.Height);
  CopyIn(P, *B, Swap);
  if (BytesOf(*B) <= platform::KeptMemMost)
    Spare = B;
  else
    Spare.reset();
  return B;
}

// ---------------------------------------------------------------------------------------
// Errors. The component's and the class library's exceptions become Python's own where
// Python has one; the rest are vistrel.Error with the message as it stands.

// The system's reason ends every file error's message (strerror's text): the errno it
// stands for, or 0.
int ErrnoOf(const std::string& Message) {
  for (int E = 1; E < 200; ++E) {
    const std::string Reason = std::string(": ") + std::strerror(E);
    if (Message.size() > Reason.size() &&
        Message.compare(Message.size() - Reason.size(), Reason.size(), Reason) == 0)
      return E;
  }
  return 0;
}

[[noreturn]] void RaiseOSError(const std::string& Message, py::handle FileName) {
  const int E = ErrnoOf(Message);
  // OSError(errno, text, filename) makes the matching subclass (FileNotFoundError, ...).
  py::object Error =
      E != 0 ? py::reinterpret_borrow<py::object>(PyExc_OSError)(E, std::strerror(E), FileName)
             : py::reinterpret_borrow<py::object>(PyExc_OSError)(Message);
  if (E != 0) Error.attr("reader_message") = Message;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(Error.ptr())), Error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaisePictureError(const std::string& Message) {
  PyErr_SetString(ErrorType.ptr(), Message.c_str());
  throw py::error_already_set();
}

// Runs Work (with the interpreter's lock released by the caller or not) and turns the
// file errors into OSError naming FileName.
template <class TWork>
auto WithFile(py::handle FileName, TWork&& Work) {
  try {
    return Work();
  } catch (const platform::EStreamError& E) {
    RaiseOSError(E.Message(), FileName);
  }
}

void TranslateErrors(std::exception_ptr P) {
  try {
    if (P) std::rethrow_exception(P);
  } catch (const EChainError& E) {
    PyErr_SetString(PyExc_ValueError, (E.Subject() + ": " + E.Message()).c_str());
  } catch (const Vistrl::EVTBitmapSize& E) {
    PyErr_SetString(PyExc_ValueError, E.what());
  } catch (const Vistrl::EVectorTarget& E) {
    PyErr_SetString(PyExc_ValueError, E.what());
  } catch (const platform::EOutOfMemory& E) {
    PyErr_SetString(PyExc_MemoryError, E.what());
  } catch (const platform::EStreamError& E) {
    PyErr_SetString(PyExc_OSError, E.what());
  } catch (const platform::Exception& E) {
    PyErr_SetString(ErrorType.ptr(), E.what());
  }
}

// A picture kept in a component of its own. The arrays this module returns are views of
// its bitmap's rows (the top row first, so the row stride is negative), and an operation
// whose out is such an array runs on those rows in place, as a C++ program's call on its
// component does: nothing is copied on the way in or out. A result made in one pass from
// the caller's rows has the bitmap's memory alone, its rows in the order of that memory
// (see RowsAsGiven): an array of the caller's kind, whose memory the pool keeps as well. The
// operations never move the bitmap's rows (a test holds them to it), so the views stay valid.
struct TOwned {
  std::mutex Lock;  // one operation at a time on the component
  TVistrel V{nullptr};
};
constexpr const char* OwnedName = "vistrel._picture";

// Components whose arrays have all gone, kept for the next results. A large picture's block
// is otherwise fresh memory from the system at every call, which it hands over one page
// fault at a time, at several times the cost of the operation itself. A few are kept, up to
// a total size, so that what stays is small beside what was in use.
class TPool {
 public:
  static constexpr std::size_t MaxCount = 8;
  static constexpr std::size_t MaxBytes = std::size_t{256} << 20;

  // With the interpreter's lock held.
  std::unique_ptr<TOwned> Take(std::int32_t Width, std::int32_t Height) {
    {
      std::lock_guard Alone(FLock);
      for (auto I = FFree.begin(); I != FFree.end(); ++I)
        if ((*I)->V.Bitmap()->Width() == Width && (*I)->V.Bitmap()->Height() == Height) {
          std::unique_ptr<TOwned> Owned = std::move(*I);
          FFree.erase(I);
          FBytes -= Bytes(*Owned);
          return Owned;
        }
    }
    auto Owned = std::make_unique<TOwned>();
    // Fresh memory comes from the system one page fault at a time, which takes as long as the
    // operation itself or longer: the other Python threads' calls go on meanwhile.
    py::gil_scoped_release Unlocked;
    Owned->V.Bitmap()->SetSize(Width, Height);
    return Owned;
  }

  // Takes Given back (or deletes it): no array shows its rows any longer.
  void Give(TOwned* Given) noexcept {
    std::unique_ptr<TOwned> Owned(Given);
    const std::size_t Size = Bytes(*Owned);
    if (Owned->V.PixelAccess() || Size > MaxBytes) return;
    std::unique_ptr<TOwned> Dropped;  // deleted, as Owned may be, once the lock is free
    std::lock_guard Alone(FLock);
    if (FFree.size() >= MaxCount || FBytes + Size > MaxBytes) {
      if (FFree.empty()) return;
      FBytes -= Bytes(*FFree.front());
      Dropped = std::move(FFree.front());
      FFree.erase(FFree.begin());
      if (FBytes + Size > MaxBytes) return;  // one out at most per one in
    }
    try {
      FFree.push_back(std::move(Owned));
      FBytes += Size;
    } catch (...) {  // no room for the pointer: the component is deleted instead
    }
  }

  // Deletes every component kept.
  void Clear() noexcept {
    std::vector<std::unique_ptr<TOwned>> Dropped;  // deleted once the lock is free
    std::lock_guard Alone(FLock);
    Dropped.swap(FFree);
    FBytes = 0;
  }

  std::size_t KeptBytes() {
    std::lock_guard Alone(FLock);
    return FBytes;
  }

 private:
  static std::size_t Bytes(TOwned& Owned) {
    return std::size_t{Owned.V.Bitmap()->Stride()} *
           static_cast<std::size_t>(Owned.V.Bitmap()->Height());
  }

  std::mutex FLock;
  std::vector<std::unique_ptr<TOwned>> FFree;
  std::size_t FBytes = 0;
};
// Never destroyed: arrays may still go while the process ends.
TPool& Pool = *new TPool;

// TopDown: the picture's rows are the bitmap's in the order of their memory, its top row
// first, instead of the bitmap's own picture. The array is then no view of the component's
// picture (OwnerOf finds only views that are), but its rows' memory is still the component's.
py::array ViewOf(std::unique_ptr<TOwned> Owned, bool TopDown = false) {
  platform::TBitmap& B = *Owned->V.Bitmap();
  if (B.Empty()) RaisePictureError("the picture has no pixels");
  const auto Stride = static_cast<py::ssize_t>(B.Stride());
  const py::ssize_t RowStride = TopDown ? Stride : -Stride;
  std::uint8_t* Top = TopDown ? B.Bits() : B.ScanLine(0);
  const py::ssize_t Height = B.Height(), Width = B.Width();
  py::capsule Base(Owned.get(), OwnedName, [](PyObject* Capsule) {
    Pool.Give(static_cast<TOwned*>(PyCapsule_GetPointer(Capsule, OwnedName)));
  });
  Owned.release();
  return py::array(py::dtype::of<std::uint8_t>(), {Height, Width, py::ssize_t{3}},
                   {RowStride, py::ssize_t{3}, py::ssize_t{1}}, Top, Base);
}

// The component whose whole picture P is, as ViewOf made it, or nullptr.
TOwned* OwnerOf(const TPicture& P) {
  py::object Base = P.Array.base();
  while (py::isinstance<py::array>(Base))
    Base = py::reinterpret_borrow<py::array>(Base).base();
  if (!PyCapsule_IsValid(Base.ptr(), OwnedName)) return nullptr;
  auto* Owned = static_cast<TOwned*>(PyCapsule_GetPointer(Base.ptr(), OwnedName));
  platform::TBitmap& B = *Owned->V.Bitmap();
  const bool Whole = P.Data == B.ScanLine(0) && P.Height == B.Height() && P.Width == B.Width() &&
                     P.Row == -static_cast<py::ssize_t>(B.Stride()) && P.Col == 3 && P.Channel == 1;
  return Whole ? Owned : nullptr;
}

// ---------------------------------------------------------------------------------------
// Arguments given as Python values, checked against the table's ranges.

TValue ReadValue(const TOperationInfo& Op, const TArgument& Arg, py::handle Obj) {
  const std::string Key = Arg.Key;
  const auto Refuse = [&](const std::string& Wanted) {
    throw py::type_error(std::string(Op.PythonName) + "(): " + Key + " must be " + Wanted +
                         ", not " + TypeName(Obj));
  };
  switch (Arg.Type) {
    case TType::Int16:
    case TType::Byte:
    case TType::Int32: {
      // Booleans are integers to Python, never a count or an amount to a caller.
      if (PyBool_Check(Obj.ptr()) || !PyIndex_Check(Obj.ptr())) Refuse("an integer");
      const py::int_ Value = py::reinterpret_steal<py::int_>(PyNumber_Index(Obj.ptr()));
      if (!Value) throw py::error_already_set();
      int Overflow = 0;
      const long long V = PyLong_AsLongLongAndOverflow(Value.ptr(), &Overflow);
      if (Overflow != 0) throw Vistrl::Ops::OutsideRange(Op, Arg, Text(Value));
      return Vistrl::Ops::IntegerArgument(Op, Arg, V);
    }
    case TType::Single: {
      if (PyBool_Check(Obj.ptr()) || PyUnicode_Check(Obj.ptr()) || PyBytes_Check(Obj.ptr()) ||
          (!PyFloat_Check(Obj.ptr()) && !PyIndex_Check(Obj.ptr()) &&
           !py::hasattr(Obj, "__float__")))
        Refuse("a number");
      const double V = PyFloat_AsDouble(Obj.ptr());
      if (V == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        throw Vistrl::Ops::OutsideRange(Op, Arg, Text(Obj));
      }
      return Vistrl::Ops::NumberArgument(Op, Arg, V);
    }
    case TType::Choice: {
      if (!PyUnicode_Check(Obj.ptr())) {
        std::string Words;
        for (std::size_t I = 0; I < Arg.Choices.size(); ++I)
          Words += std::string(I ? ", " : "") + "'" + Arg.Choices[I] + "'";
        Refuse("one of " + Words);
      }
      return Vistrl::Ops::ChoiceArgument(Op, Arg, Obj.cast<std::string>());
    }
    case TType::Picture:
      // Kept as the array (see TSeconds): copied only where the step needs a bitmap.
      return {};
  }
  Refuse("a value");
  return {};
}

const TOperationInfo& OperationAt(std::size_t Index) {
  const auto Table = Vistrl::Ops::Operations();
  if (Index >= Table.size()) throw py::index_error("no operation " + std::to_string(Index));
  return Table[Index];
}

bool SameView(const TPicture& A, const TPicture& B) {
  return A.Data == B.Data && A.Height == B.Height && A.Width == B.Width && A.Row == B.Row &&
         A.Col == B.Col && A.Channel == B.Channel;
}

// The bytes from the lowest to the highest that a picture's pixels, or rows, take.
struct TExtent {
  std::uintptr_t First = 0, Last = 0;
  bool Meets(const TExtent& Other) const { return First <= Other.Last && Other.First <= Last; }
};
TExtent ExtentOf(const TPicture& P) {
  const auto Extent = [](py::ssize_t Count, py::ssize_t Stride, py::ssize_t& Low,
                         py::ssize_t& High) { (Stride < 0 ? Low : High) += (Count - 1) * Stride; };
  py::ssize_t Low = 0, High = 0;
  Extent(P.Height, P.Row, Low, High);
  Extent(P.Width, P.Col, Low, High);
  Extent(P.Channels, P.Channel, Low, High);
  const auto Base = reinterpret_cast<std::uintptr_t>(P.Data);
  return {Base + static_cast<std::uintptr_t>(Low), Base + static_cast<std::uintptr_t>(High)};
}
TExtent ExtentOf(const platform::TBitmap& B) {
  const auto Begin = reinterpret_cast<std::uintptr_t>(B.Bits());
  return {Begin, Begin + std::uintptr_t{B.Stride()} * static_cast<std::uintptr_t>(B.Height()) - 1};
}

// Whether two of P's values may lie in one byte: so for any strides, if the dimensions,
// taken by the size of their steps, each step past all that the smaller ones reach (which
// numpy's own layouts, and every slice of them, do). A row stride of 0 repeats one row.
bool SharesBytes(const TPicture& P) {
  std::pair<py::ssize_t, py::ssize_t> Dims[] = {{P.Height > 1 ? std::abs(P.Row) : 0, P.Height},
                                                {P.Width > 1 ? std::abs(P.Col) : 0, P.Width},
                                                {std::abs(P.Channel), P.Channels}};
  std::sort(std::begin(Dims), std::end(Dims));
  py::ssize_t Reach = 0;  // the furthest byte the smaller steps reach from a value
  for (const auto& [Step, Count] : Dims) {
    if (Count == 1) continue;
    if (Step <= Reach) return true;
    Reach += (Count - 1) * Step;
  }
  return false;
}

std::string StridesText(const py::array& A) {
  std::string S = "(";
  for (py::ssize_t I = 0; I < A.ndim(); ++I)
    S += (I ? ", " : "") + std::to_string(A.strides(I));
  return S + ")";
}

// Operations whose results go to memory that another's are going to take turns, as two
// threads' calls on one component of a C++ program would: each holds the extent it writes
// while it works. Taken with the interpreter's lock released, after the settings' lock.
class TWriteTurns {
 public:
  void Take(const TExtent& E) {
    std::unique_lock Held(FLock);
    FFree.wait(Held, [&] {
      for (const TExtent& Other : FBusy)
        if (Other.Meets(E)) return false;
      return true;
    });
    FBusy.push_back(E);
  }
  void Give(const TExtent& E) noexcept {
    std::lock_guard Held(FLock);
    for (auto I = FBusy.begin(); I != FBusy.end(); ++I)
      if (I->First == E.First && I->Last == E.Last) {
        FBusy.erase(I);
        break;
      }
    FFree.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FFree;
  std::vector<TExtent> FBusy;
};
TWriteTurns& WriteTurns = *new TWriteTurns;  // never destroyed, as the pool

class TWriteTurn {
 public:
  explicit TWriteTurn(const TExtent& E) : FExtent(E) { WriteTurns.Take(E); }
  ~TWriteTurn() { WriteTurns.Give(FExtent); }
  TWriteTurn(const TWriteTurn&) = delete;
  TWriteTurn& operator=(const TWriteTurn&) = delete;

 private:
  TExtent FExtent;
};

// A held buffer left by an operation that failed is written back, so that the bitmap, which
// the arrays show, holds what the operation did before it failed.
void Settle(TVistrel& V) noexcept {
  if (!V.PixelAccess()) return;
  try {
    V.SetPixelAccess(false);
  } catch (...) {
  }
}

// The component each thread works in for results that go to an array of the caller's: it
// keeps its bitmap from call to call, so a run of calls on pictures of one size takes no new
// memory (a large block would come fresh from the system, one page fault at a time, each
// call), unless the bitmap is larger than what a thread keeps of the class library's blocks
// (platform::KeptMemMost). It goes after a failure, which may have left it in any state.
thread_local std::unique_ptr<TVistrel> ThreadComponent;

TVistrel& ComponentFor(std::int32_t Width, std::int32_t Height) {
  if (!ThreadComponent) ThreadComponent = std::make_unique<TVistrel>(nullptr);
  ThreadComponent->Bitmap()->SetSize(Width, Height);
  return *ThreadComponent;
}

// The second pictures that came as arrays, by step: a step's Picture argument is left empty
// until the step is known to need a bitmap, which is then a copy made by Materialize. A
// second picture read from a file is a bitmap from the start.
using TSeconds = std::vector<std::optional<TPicture>>;

std::size_t PictureArgument(const TStep& Step) {
  return Vistrl::Ops::PictureArgument(*Step.Operation);
}

// Gives steps From on of the chain the bitmaps of their second pictures; with the
// interpreter's lock held (each copy releases it).
void Materialize(std::vector<TStep>& Steps, const TSeconds& Seconds, std::size_t From) {
  for (std::size_t I = From; I < Steps.size(); ++I)
    if (Seconds[I]) Steps[I].Args[PictureArgument(Steps[I])].Picture = BitmapOf(*Seconds[I], false);
}

// ---------------------------------------------------------------------------------------
// Each operation's one-pass form (the table's Rows): from the caller's rows straight into
// the result's, instead of a copy into a component and then its call.

using Vistrl::detail::TSourceRows;
using Vistrl::detail::TTargetRows;
namespace Rows = Vistrl::Rows;

// The rows bottom first, as the forms take them (the fold of the morphology follows the
// component's buffer, whose row 0 is the picture's bottom row), from rows top first.
Rows::TConstRows BottomFirst(TSourceRows R, std::int32_t Height) {
  return {R.First + (Height - 1) * R.Stride, -R.Stride};
}
Rows::TRows BottomFirst(TTargetRows R, std::int32_t Height) {
  return {R.First + (Height - 1) * R.Stride, -R.Stride};
}

// Pixels packed in rows that lie apart, as the one-pass forms take them (a row stride of 0,
// a broadcast row, is no such rows).
bool Packed(const TPicture& P) {
  return P.Col == 3 && P.Channel == 1 && (P.Height == 1 || std::abs(P.Row) >= 3 * P.Width);
}

TSourceRows RowsOf(const TPicture& P) {
  return {P.Data, P.Row};
}
TSourceRows RowsOf(platform::TBitmap& B) {
  return {B.ScanLine(0), -static_cast<std::ptrdiff_t>(B.Stride())};
}
TTargetRows TargetRowsOf(platform::TBitmap& B) {
  return {B.ScanLine(0), -static_cast<std::ptrdiff_t>(B.Stride())};
}

// The leading steps that go in one pass each into rows at To, and their second pictures'
// rows: the steps' own bitmaps, the arrays where they are packed and clear of To, and
// otherwise copies, kept in Copies. Made with the interpreter's lock held.
struct TIntoPlan {
  std::vector<const TOperationInfo*> Forms;
  std::vector<TSourceRows> Seconds;
  std::vector<std::shared_ptr<platform::TBitmap>> Copies;
};

TIntoPlan PlanInto(const TPicture& A, const std::vector<TStep>& Steps, const TSeconds& Seconds,
                   const TExtent& To) {
  TIntoPlan Plan;
  for (std::size_t I = 0; I < Steps.size(); ++I) {
    const TOperationInfo* Form = Steps[I].Operation;
    if (Form->Rows == nullptr) break;
    TSourceRows Second;
    const std::size_t K = PictureArgument(Steps[I]);
    if (K < Steps[I].Operation->Arguments.size()) {
      const bool Reads = Vistrl::Ops::ReadsSecond(Steps[I], Rows::chBgr);
      if (Seconds[I]) {
        const TPicture& P = *Seconds[I];
        // Of another size the component refuses it, with its own message.
        if (Reads && (P.Width != A.Width || P.Height != A.Height)) break;
        if (Reads && Packed(P) && !ExtentOf(P).Meets(To)) {
          Second = RowsOf(P);
        } else if (Reads) {
          Plan.Copies.push_back(BitmapOf(P, false));
          Second = RowsOf(*Plan.Copies.back());
        }
      } else {
        platform::TBitmap* B = Steps[I].Args[K].Picture.get();
        if (Reads && (B == nullptr || B->Width() != A.Width || B->Height() != A.Height)) break;
        if (Reads) Second = RowsOf(*B);
      }
    }
    Plan.Forms.push_back(Form);
    Plan.Seconds.push_back(Second);
  }
  return Plan;
}

// Whether a new result of the whole chain, every step in one pass, is better written with
// its rows in the order A has them: top row first, as a caller's array runs. Every form then
// reads and writes its rows in one direction, which the processor's prefetching follows,
// and the rows of a picture without padding follow each other as A's do. (The forms are
// given the rows bottom first whatever their order in memory, so the bytes are the same.)
bool RowsAsGiven(const TIntoPlan& Plan, const std::vector<TStep>& Steps) {
  return Plan.Forms.size() == Steps.size() && !Plan.Forms.empty();
}

// Runs the planned steps: the first from From into To (in place where they are the same
// rows), the others on To.
void RunInto(const TIntoPlan& Plan, const std::vector<TStep>& Steps, TSourceRows From,
             TTargetRows To, std::int32_t Width, std::int32_t Height) {
  const Rows::TShape Shape{Width, Height, Rows::chBgr};
  for (std::size_t I = 0; I < Plan.Forms.size(); ++I) {
    // A second picture that is not read is given as the picture itself, which the forms
    // allow.
    const TSourceRows Second = Plan.Seconds[I].First != nullptr ? Plan.Seconds[I] : From;
    Plan.Forms[I]->Rows(Steps[I], BottomFirst(From, Height), BottomFirst(Second, Height),
                        BottomFirst(To, Height), Shape);
    From = {To.First, To.Stride};
  }
}

// Straight into the caller's rows at To, where every step has a one-pass form and To is
// clear of A or A itself: whether it did.
bool IntoCallersRows(const TPicture& A, const TPicture& To, const std::vector<TStep>& Steps,
                     const TSeconds& Seconds) {
  const bool InPlace = SameView(A, To);
  if (!Packed(To) || !(InPlace || (Packed(A) && !ExtentOf(A).Meets(ExtentOf(To))))) return false;
  const TIntoPlan Plan = PlanInto(A, Steps, Seconds, ExtentOf(To));
  if (Plan.Forms.size() != Steps.size()) return false;
  py::gil_scoped_release Unlocked;
  std::shared_lock Shared(SettingsLock);
  const TWriteTurn Turn(ExtentOf(To));
  RunInto(Plan, Steps, RowsOf(A), {To.Data, To.Row}, A.Width, A.Height);
  return true;
}

// Runs the steps on A's pixels and gives the result: a new array (a view of a component of
// its own), or Out. Out may share memory with A or the second pictures: each is copied
// before Out is written, unless Out is A itself, where the work is in place. The leading
// steps with a one-pass form read A where it lies; the rest run on a component.
py::array ExecuteRgba(const TPicture& A, const std::vector<TStep>& Steps, const TSeconds& Seconds,
                      py::handle Out);

// Out as the array for A's result: writable, of A's shape, every value a byte of its own.
TPicture CheckOut(py::handle Out, const TPicture& A) {
  TPicture To = CheckPicture(Out, "out", true, true);
  if (To.Height != A.Height || To.Width != A.Width || To.Channels != A.Channels)
    throw py::value_error("out has shape " + ShapeText(To.Array) + ", the picture " +
                          ShapeText(A.Array));
  if (SharesBytes(To))
    throw py::value_error("out has strides " + StridesText(To.Array) +
                          ", under which its pixels share bytes; a result is written to an "
                          "array whose every value has a byte of its own");
  return To;
}

py::array Execute(const TPicture& A, std::vector<TStep>& Steps, const TSeconds& Seconds,
                  py::handle Out) {
  if (A.Channels == 4) return ExecuteRgba(A, Steps, Seconds, Out);
  // A second picture of four channels is of another shape than a picture of three.
  for (std::size_t I = 0; I < Steps.size(); ++I)
    if (Seconds[I] && Seconds[I]->Channels != 3 && Vistrl::Ops::ReadsSecond(Steps[I], Rows::chBgr))
      throw Vistrl::EVTBitmapSize();
  const auto Rest = [&](const TIntoPlan& Plan) {
    Materialize(Steps, Seconds, Plan.Forms.size());
    return std::vector<TStep>(Steps.begin() + static_cast<std::ptrdiff_t>(Plan.Forms.size()),
                              Steps.end());
  };
  // Into a component's rows: the planned steps from A, then the others on the component.
  const auto IntoComponent = [&](TVistrel& V, const TIntoPlan& Plan,
                                 const std::vector<TStep>& Others, bool InPlace) {
    platform::TBitmap& B = *V.Bitmap();
    if (!Plan.Forms.empty())
      RunInto(Plan, Steps, InPlace ? RowsOf(B) : RowsOf(A), TargetRowsOf(B), A.Width, A.Height);
    else if (!InPlace)
      CopyIn(A, B, false);
    Vistrl::Ops::Run(V, Others);
  };
  if (Out.is_none()) {
    std::unique_ptr<TOwned> Owned = Pool.Take(A.Width, A.Height);
    const TIntoPlan Plan =
        Packed(A) ? PlanInto(A, Steps, Seconds, ExtentOf(*Owned->V.Bitmap())) : TIntoPlan{};
    if (RowsAsGiven(Plan, Steps)) {
      platform::TBitmap& B = *Owned->V.Bitmap();
      {
        py::gil_scoped_release Unlocked;
        std::shared_lock Shared(SettingsLock);
        RunInto(Plan, Steps, RowsOf(A), {B.Bits(), static_cast<std::ptrdiff_t>(B.Stride())},
                A.Width, A.Height);
      }
      return ViewOf(std::move(Owned), true);
    }
    const std::vector<TStep> Others = Rest(Plan);
    {
      py::gil_scoped_release Unlocked;
      std::shared_lock Shared(SettingsLock);
      IntoComponent(Owned->V, Plan, Others, false);
    }
    return ViewOf(std::move(Owned));
  }
  const TPicture To = CheckOut(Out, A);
  // The work below runs with the interpreter's lock released; To.Array, a Python object, is
  // handed back once it is held again.
  if (TOwned* Owned = OwnerOf(To)) {
    platform::TBitmap& B = *Owned->V.Bitmap();
    const bool InPlace = SameView(A, To);
    const bool Clear = InPlace || !ExtentOf(A).Meets(ExtentOf(B));
    const TIntoPlan Plan =
        Clear && (InPlace || Packed(A)) ? PlanInto(A, Steps, Seconds, ExtentOf(B)) : TIntoPlan{};
    const std::vector<TStep> Others = Rest(Plan);
    py::gil_scoped_release Unlocked;
    std::shared_lock Shared(SettingsLock);
    const TWriteTurn Turn(ExtentOf(B));
    std::lock_guard Alone(Owned->Lock);
    const std::uint8_t* Rows = B.Bits();
    try {
      if (Clear) {
        IntoComponent(Owned->V, Plan, Others, InPlace);
      } else {
        platform::TBitmap Copy;
        Copy.SetSize(A.Width, A.Height);
        CopyIn(A, Copy, false);
        std::memcpy(B.Bits(), Copy.Bits(),
                    std::size_t{B.Stride()} * static_cast<std::size_t>(B.Height()));
        Vistrl::Ops::Run(Owned->V, Others);
      }
    } catch (...) {
      Settle(Owned->V);
      throw;
    }
    if (B.Bits() != Rows) {
      std::fputs("vistrel: an operation moved the rows of its bitmap under numpy's views\n",
                 stderr);
      std::abort();
    }
  } else if (!IntoCallersRows(A, To, Steps, Seconds)) {
    // Through this thread's component.
    const TIntoPlan Plan = Packed(A) ? PlanInto(A, Steps, Seconds, {}) : TIntoPlan{};
    const std::vector<TStep> Others = Rest(Plan);
    py::gil_scoped_release Unlocked;
    std::shared_lock Shared(SettingsLock);
    const TWriteTurn Turn(ExtentOf(To));
    try {
      TVistrel& V = ComponentFor(A.Width, A.Height);
      IntoComponent(V, Plan, Others, false);
      CopyOut(*V.Bitmap(), To, false);
    } catch (...) {
      ThreadComponent.reset();
      throw;
    }
    if (BytesOf(*ThreadComponent->Bitmap()) > platform::KeptMemMost) ThreadComponent.reset();
  }
  return To.Array;
}

// ---------------------------------------------------------------------------------------
// Four channels: red, green, blue and alpha. No component holds such a picture; every step
// runs its one-pass form on rows of four bytes a pixel, which carry alpha as the forms say
// (colour operations leave it, pixels move and are chosen with it, compositing weighs each
// pixel by it).

bool PackedRgba(const TPicture& P) {
  return P.Col == 4 && P.Channel == 1 && (P.Height == 1 || std::abs(P.Row) >= 4 * P.Width);
}

// P's pixels packed into rows of their own, top first.
std::vector<std::uint8_t> PackedCopy(const TPicture& P) {
  const std::size_t RowBytes = 4 * static_cast<std::size_t>(P.Width);
  std::vector<std::uint8_t> Copy(RowBytes * static_cast<std::size_t>(P.Height));
  for (std::int32_t Y = 0; Y < P.Height; ++Y) {
    std::uint8_t* To = Copy.data() + static_cast<std::size_t>(Y) * RowBytes;
    if (PackedRgba(P)) {
      std::memcpy(To, PixelAt(P, Y, 0), RowBytes);
      continue;
    }
    for (std::int32_t X = 0; X < P.Width; ++X, To += 4) {
      const std::uint8_t* From = PixelAt(P, Y, X);
      for (int C = 0; C < 4; ++C)
        To[C] = From[C * P.Channel];
    }
  }
  return Copy;
}

// A picture file's bitmap (red first, see SwapRedBlue) as four channels, opaque.
std::vector<std::uint8_t> OpaqueCopy(platform::TBitmap& B) {
  const std::size_t RowBytes = 4 * static_cast<std::size_t>(B.Width());
  std::vector<std::uint8_t> Copy(RowBytes * static_cast<std::size_t>(B.Height()));
  for (std::int32_t Y = 0; Y < B.Height(); ++Y) {
    const std::uint8_t* From = B.ScanLine(Y);
    std::uint8_t* To = Copy.data() + static_cast<std::size_t>(Y) * RowBytes;
    for (std::int32_t X = 0; X < B.Width(); ++X, From += 3, To += 4) {
      std::memcpy(To, From, 3);
      To[3] = 255;
    }
  }
  return Copy;
}

py::array ExecuteRgba(const TPicture& A, const std::vector<TStep>& Steps, const TSeconds& Seconds,
                      py::handle Out) {
  const std::int32_t W = A.Width, H = A.Height;
  const auto RowBytes = static_cast<std::ptrdiff_t>(4 * static_cast<std::size_t>(W));
  const Rows::TShape Shape{W, H, Rows::chBgra};
  TPicture To;
  if (Out.is_none()) {
    To = CheckPicture(py::array_t<std::uint8_t>({py::ssize_t{H}, py::ssize_t{W}, py::ssize_t{4}}),
                      "out", true, true);
  } else {
    To = CheckOut(Out, A);
  }
  const TExtent Written = ExtentOf(To);
  const bool InPlace = SameView(A, To);
  // Copies are made where rows are not packed, or where the result's rows would overwrite
  // what is still to be read.
  std::vector<std::vector<std::uint8_t>> Copies;
  const auto Packed = [&](const TPicture& P) -> Rows::TConstRows {
    if (PackedRgba(P) && !ExtentOf(P).Meets(Written)) return {P.Data, P.Row};
    Copies.push_back(PackedCopy(P));
    return {Copies.back().data(), RowBytes};
  };
  std::vector<Rows::TConstRows> Second(Steps.size());
  for (std::size_t I = 0; I < Steps.size(); ++I) {
    if (!Vistrl::Ops::ReadsSecond(Steps[I], Rows::chBgra)) continue;
    if (Seconds[I]) {
      const TPicture& P = *Seconds[I];
      if (P.Height != H || P.Width != W || P.Channels != 4) throw Vistrl::EVTBitmapSize();
      Second[I] = Packed(P);
      continue;
    }
    platform::TBitmap* B = Steps[I].Args[PictureArgument(Steps[I])].Picture.get();
    if (B == nullptr || B->Empty()) throw Vistrl::EVTBitmapConvert("Unable to get bitmap.");
    if (B->Width() != W || B->Height() != H) throw Vistrl::EVTBitmapSize();
    Copies.push_back(OpaqueCopy(*B));
    Second[I] = {Copies.back().data(), RowBytes};
  }
  const Rows::TConstRows From =
      InPlace && PackedRgba(A) ? Rows::TConstRows{A.Data, A.Row} : Packed(A);
  const bool Direct = PackedRgba(To);
  std::vector<std::uint8_t> Result;
  if (!Direct) Result.resize(static_cast<std::size_t>(RowBytes) * static_cast<std::size_t>(H));
  const Rows::TRows Target =
      Direct ? Rows::TRows{To.Data, To.Row} : Rows::TRows{Result.data(), RowBytes};
  {
    py::gil_scoped_release Unlocked;
    std::shared_lock Shared(SettingsLock);
    const TWriteTurn Turn(Written);
    Rows::TConstRows Now = From;
    for (std::size_t I = 0; I < Steps.size(); ++I) {
      const Rows::TConstRows Behind = Second[I].First != nullptr ? Second[I] : Now;
      Steps[I].Operation->Rows(Steps[I], BottomFirst(TSourceRows{Now.First, Now.Stride}, H),
                               BottomFirst(TSourceRows{Behind.First, Behind.Stride}, H),
                               BottomFirst(TTargetRows{Target.First, Target.Stride}, H), Shape);
      Now = {Target.First, Target.Stride};
    }
    if (!Direct)
      for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
          const std::uint8_t* P = Result.data() + Y * RowBytes + 4 * X;
          std::uint8_t* Q = const_cast<std::uint8_t*>(PixelAt(To, Y, X));
          for (int C = 0; C < 4; ++C)
            Q[C * To.Channel] = P[C];
        }
  }
  return To.Array;
}

py::array Apply(std::size_t Index, py::handle A, const py::tuple& Args, py::handle Out) {
  const TOperationInfo& Op = OperationAt(Index);
  if (Args.size() != Op.Arguments.size())
    throw py::type_error(std::string(Op.PythonName) + "() takes " +
                         std::to_string(Op.Arguments.size()) + " arguments besides the picture");
  const TPicture Picture = CheckPicture(A, "a", false, true);
  std::vector<TStep> Steps(1);
  TSeconds Seconds(1);
  Steps[0].Operation = &Op;
  for (std::size_t I = 0; I < Op.Arguments.size(); ++I) {
    Steps[0].Args[I] = ReadValue(Op, Op.Arguments[I], Args[I]);
    if (Op.Arguments[I].Type == TType::Picture)
      Seconds[0] = CheckPicture(Args[I], Op.Arguments[I].Key, false, true);
  }
  try {
    return Execute(Picture, Steps, Seconds, Out);
  } catch (const Vistrl::EVTBitmapSize&) {
    std::string Shapes;
    for (std::size_t I = 0; I < Op.Arguments.size(); ++I)
      if (Op.Arguments[I].Type == TType::Picture)
        Shapes += std::string(Op.Arguments[I].Key) + " has shape " +
                  ShapeText(py::reinterpret_borrow<py::array>(Args[I])) + ", ";
    throw py::value_error(std::string(Op.Name) + ": " + Shapes + "the picture " +
                          ShapeText(Picture.Array) + "; the two are of one size");
  }
}

std::vector<std::string> ChainWords(py::handle Chain) {
  if (py::isinstance<py::str>(Chain)) return Vistrl::Ops::SplitChainText(Chain.cast<std::string>());
  if (py::isinstance<py::bytes>(Chain) || !py::isinstance<py::sequence>(Chain))
    throw py::type_error("chain must be a str or a sequence of str, not " + TypeName(Chain));
  std::vector<std::string> Words;
  for (py::handle W : Chain) {
    if (!py::isinstance<py::str>(W))
      throw py::type_error("the words of a chain are str, not " + TypeName(W));
    Words.push_back(W.cast<std::string>());
  }
  return Words;
}

// Python's words in the table's refusals.
constexpr Vistrl::Ops::TFront PythonFront{"help(vistrel)", "a picture file or a key of pictures",
                                          "file or picture"};

std::vector<TStep> ReadChain(py::handle Chain) {
  return Vistrl::Ops::ParseChain(ChainWords(Chain), PythonFront);
}

// A path's bytes, refused where they hold a NUL, as Python's open() refuses them: the system
// would take the name as ending there, another file than the one named.
fs::path PathOf(const std::string& Bytes) {
  if (Bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return fs::path(Bytes);
}

// A chain whose second pictures are all files, their names checked as PathOf checks them.
std::vector<TStep> ReadFileChain(py::handle Chain) {
  std::vector<TStep> Steps = ReadChain(Chain);
  for (const TStep& Step : Steps) {
    const std::size_t K = PictureArgument(Step);
    if (K < Step.Operation->Arguments.size() && Step.Args[K].Word.find('\0') != std::string::npos)
      throw py::value_error(std::string(Step.Operation->Name) + ": " +
                            Step.Operation->Arguments[K].Name + " has an embedded null byte");
  }
  return Steps;
}

py::array Run(py::handle A, py::handle Chain, py::handle Out, py::handle Pictures) {
  std::vector<TStep> Steps = ReadChain(Chain);
  const TPicture Picture = CheckPicture(A, "a", false, true);
  const bool HasPictures = !Pictures.is_none();
  if (HasPictures && !py::isinstance<py::dict>(Pictures))
    throw py::type_error("pictures must be a dict of names to arrays, not " + TypeName(Pictures));
  // The names the dict gives are arrays, kept as such (see TSeconds); the reader leaves a
  // placeholder for them, replaced below.
  const auto Given = [&](const std::string& Word) {
    return HasPictures && py::reinterpret_borrow<py::dict>(Pictures).contains(Word);
  };
  const auto Read = [&](const std::string& Word) -> std::shared_ptr<platform::TBitmap> {
    if (Given(Word)) return nullptr;
    // Any other name is a file, read as the tool reads it; its bitmap then holds blue first.
    const py::object Name = py::module_::import("os").attr("fsdecode")(py::bytes(Word));
    const fs::path File = PathOf(Word);
    return WithFile(Name, [&] {
      py::gil_scoped_release Unlocked;
      std::shared_ptr<platform::TBitmap> B = Pipeline::LoadPicture(File);
      SwapRedBlue(*B);
      return B;
    });
  };
  std::string Failed;
  try {
    Vistrl::Ops::ResolvePictures(Steps, Read, Failed);
  } catch (const platform::EInvalidGraphic& E) {
    RaisePictureError(Failed + ": " + E.Message());
  }
  TSeconds Seconds(Steps.size());
  for (std::size_t I = 0; I < Steps.size(); ++I) {
    const std::size_t K = PictureArgument(Steps[I]);
    if (K < Steps[I].Operation->Arguments.size() && Given(Steps[I].Args[K].Word)) {
      const std::string& Word = Steps[I].Args[K].Word;
      Seconds[I] =
          CheckPicture(py::reinterpret_borrow<py::dict>(Pictures)[Word.c_str()], Word, false, true);
      Steps[I].Args[K].Picture = nullptr;
    }
  }
  return Execute(Picture, Steps, Seconds, Out);
}

// ---------------------------------------------------------------------------------------
// Picture files. Paths arrive as the bytes os.fsencode gives, and the caller's own path
// object comes along for the errors.

// B's pixels as a new array of four channels, red, green, blue and alpha (255 where B has
// none), the top row first.
py::array FourChannelArray(const platform::TBitmap& B) {
  const py::ssize_t Height = B.Height(), Width = B.Width();
  py::array_t<std::uint8_t> A({Height, Width, py::ssize_t{4}});
  std::uint8_t* To = A.mutable_data();
  py::gil_scoped_release Unlocked;
  for (std::int32_t Y = 0; Y < B.Height(); ++Y) {
    const std::uint8_t* Colour = B.ScanLine(Y);
    const std::uint8_t* Alpha = B.HasAlpha() ? B.AlphaLine(Y) : nullptr;
    for (std::int32_t X = 0; X < B.Width(); ++X, Colour += 3, To += 4) {
      To[0] = Colour[2];
      To[1] = Colour[1];
      To[2] = Colour[0];
      To[3] = Alpha != nullptr ? Alpha[X] : 255;
    }
  }
  return A;
}

// Channels: 0 for as the file has them (4 with alpha, 3 without), or 3 or 4.
py::array ReadPicture(const py::bytes& Path, py::handle Shown, int Channels) {
  const fs::path File = PathOf(Path.cast<std::string>());
  if (Channels != 0 && Channels != 3 && Channels != 4)
    throw py::value_error("channels is 3 or 4 (or None: as the file has them), not " +
                          std::to_string(Channels));
  auto Owned = std::make_unique<TOwned>();
  try {
    WithFile(Shown, [&] {
      py::gil_scoped_release Unlocked;
      Owned->V.Bitmap()->LoadFromFile(File);
    });
  } catch (const platform::EInvalidGraphic& E) {
    RaisePictureError(Text(Shown) + ": " + E.Message());
  }
  platform::TBitmap& B = *Owned->V.Bitmap();
  if (Channels == 4 || (Channels == 0 && B.HasAlpha())) return FourChannelArray(B);
  // Three channels: the colours, a view of the component's own rows.
  B.SetHasAlpha(false);
  {
    py::gil_scoped_release Unlocked;
    SwapRedBlue(B);
  }
  return ViewOf(std::move(Owned));
}

// Whether the picture, with alpha, was composited over Background (0xRRGGBB) for a JPEG file.
bool WritePicture(const py::bytes& Path, py::handle Shown, py::handle A, int Quality,
                  std::uint32_t Background) {
  const fs::path File = PathOf(Path.cast<std::string>());
  if (Quality < 1 || Quality > 100)
    throw py::value_error("quality is 1 to 100, not " + std::to_string(Quality));
  if (!platform::IsPictureFileExtension(File))
    throw py::value_error(Text(Shown) + ": the name ends in none of .bmp, .png, .jpg and .jpeg");
  // A four-channel array is its colours, checked as any picture is, and its alpha beside them.
  const bool Four = py::isinstance<py::array>(A) &&
                    py::reinterpret_borrow<py::array>(A).ndim() == 3 &&
                    py::reinterpret_borrow<py::array>(A).shape(2) == 4;
  const TPicture Picture =
      CheckPicture(Four ? A.attr("__getitem__")(py::make_tuple(py::ellipsis(), py::slice(0, 3, 1)))
                        : py::object(py::reinterpret_borrow<py::object>(A)),
                   "a", false);
  bool Composited = false;
  try {
    WithFile(Shown, [&] {
      py::gil_scoped_release Unlocked;
      platform::TBitmap B;
      B.SetSize(Picture.Width, Picture.Height);
      CopyIn(Picture, B, true);
      if (Four) {
        B.SetHasAlpha(true);
        for (std::int32_t Y = 0; Y < Picture.Height; ++Y)
          for (std::int32_t X = 0; X < Picture.Width; ++X)
            B.AlphaLine(Y)[X] = PixelAt(Picture, Y, X)[3 * Picture.Channel];
      }
      B.SetJpegQuality(Quality);
      B.SetBackground(Background);
      std::string Extension = File.extension().string();
      for (char& C : Extension)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      Composited = B.Translucent() && (Extension == ".jpg" || Extension == ".jpeg");
      B.SaveToFile(File);
    });
  } catch (const platform::EInvalidGraphic& E) {
    RaisePictureError(Text(Shown) + ": " + E.Message());
  }
  return Composited;
}

// A process stopped by SIGTERM while it saves (a Dask worker its nanny or its cluster stops)
// would leave the saves' temporary files in the output folder. Where SIGTERM has its default
// effect, the batch form's work takes it on a thread of its own, as the tool does: the
// temporaries are removed, and the process then ends by the same signal, as it would have.
// A host program's own handler is left as it is.
int TerminatePipe[2] = {-1, -1};
std::atomic<bool> TerminateTried{false};
bool TerminateTaken = false;  // SIGTERM's handler is OnTerminate

void OnTerminate(int) {
  const int Saved = errno;
  const char Byte = 0;
  (void)!::write(TerminatePipe[1], &Byte, 1);
  errno = Saved;
}

[[noreturn]] void AwaitTerminate() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGTERM);
  ::pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
  char Byte = 0;
  while (::read(TerminatePipe[0], &Byte, 1) != 1) {
  }
  platform::RemoveTemporaryFiles();
  ::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);  // to this thread, which does not block it: the process ends
  ::_exit(128 + SIGTERM);
}

void ForgetTerminate() {
  if (TerminateTaken) {
    ::signal(SIGTERM, SIG_DFL);
    ::close(TerminatePipe[0]);
    ::close(TerminatePipe[1]);
    TerminatePipe[0] = TerminatePipe[1] = -1;
    TerminateTaken = false;
  }
  TerminateTried.store(false);
}

void TakeTerminate() {
  if (TerminateTried.exchange(true)) return;
  struct sigaction Current {};
  if (::sigaction(SIGTERM, nullptr, &Current) != 0 || (Current.sa_flags & SA_SIGINFO) != 0 ||
      Current.sa_handler != SIG_DFL)
    return;
  if (TerminatePipe[0] < 0 && ::pipe2(TerminatePipe, O_CLOEXEC) != 0) return;
  try {
    std::thread(AwaitTerminate).detach();
  } catch (const std::system_error&) {
    return;  // no thread to wait on: SIGTERM keeps its default effect
  }
  struct sigaction Action {};
  Action.sa_handler = OnTerminate;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  TerminateTaken = ::sigaction(SIGTERM, &Action, nullptr) == 0;
  // A child made by fork has no waiting thread, and shares the pipe with its parent's: there
  // SIGTERM has its default effect again, until the child's own batch work takes it.
  static const bool AtFork = ::pthread_atfork(nullptr, nullptr, &ForgetTerminate) == 0;
  (void)AtFork;
}

// The batch form's work on one file, as the tool does it: the chain on one held buffer,
// the second pictures read from their files, the result saved whole or not at all.
void ProcessFile(const py::bytes& InPath, const py::bytes& OutPath, py::handle Chain, int Quality) {
  TakeTerminate();
  std::vector<TStep> Steps = ReadFileChain(Chain);
  if (Quality < 1 || Quality > 100)
    throw py::value_error("quality is 1 to 100, not " + std::to_string(Quality));
  const fs::path In = PathOf(InPath.cast<std::string>()), Out = PathOf(OutPath.cast<std::string>());
  // What failed, kept until the interpreter's lock is held again to raise it.
  enum { fkNone, fkFile, fkMemory, fkPicture } Kind = fkNone;
  std::string Message, Failed;
  {
    py::gil_scoped_release Unlocked;
    std::shared_lock Shared(SettingsLock);
    try {
      Pipeline::TSource Source;
      Source.File = In;
      Pipeline::TTarget Target;
      Target.File = Out;
      Pipeline::TOptions Options;
      // The batch's files share the cores: each runs on the thread that took it.
      Options.Threads = 0;
      Options.JpegQuality = Quality;
      // Links were refused when the outputs were chosen; one put there since is refused, or
      // replaced, by the save, as the tool's batch form does.
      Options.FollowLinks = false;
      Pipeline::Run(Source, Target, std::move(Steps), Options, Failed);
    } catch (const platform::EStreamError& E) {
      Kind = fkFile;
      Message = E.Message();
    } catch (const platform::EOutOfMemory&) {
      Kind = fkMemory;
    } catch (const platform::Exception& E) {
      Kind = fkPicture;
      Message = E.Message();
    }
  }
  if (Kind == fkNone) return;
  const py::object Name = py::module_::import("os").attr("fsdecode")(py::bytes(Failed));
  if (Kind == fkFile) RaiseOSError(Message, Name);
  if (Kind == fkMemory) {
    PyErr_NoMemory();
    throw py::error_already_set();
  }
  RaisePictureError(Failed + ": " + Message);
}

// ---------------------------------------------------------------------------------------
// The table as Python reads it.

const char* TypeWord(TType T) {
  switch (T) {
    case TType::Int16:
      return "int16";
    case TType::Byte:
      return "byte";
    case TType::Int32:
      return "int32";
    case TType::Single:
      return "single";
    case TType::Choice:
      return "choice";
    case TType::Picture:
      return "picture";
  }
  return "";
}

py::list OperationTable() {
  py::list Table;
  for (const TOperationInfo& Op : Vistrl::Ops::Operations()) {
    py::list Args;
    for (const TArgument& A : Op.Arguments) {
      py::dict D;
      D["name"] = A.Name;
      D["key"] = A.Key;
      D["type"] = TypeWord(A.Type);
      D["low"] = A.Low;
      D["high"] = A.High;
      py::list Choices;
      for (const char* C : A.Choices)
        Choices.append(C);
      D["choices"] = Choices;
      D["meaning"] = A.Meaning;
      D["range"] = Vistrl::Ops::RangeText(A);
      Args.append(D);
    }
    py::dict D;
    D["name"] = Op.Name;
    D["python_name"] = Op.PythonName;
    D["arguments"] = Args;
    D["help"] = Op.Help;
    D["example"] = Op.Example;
    D["synopsis"] = Vistrl::Ops::Synopsis(Op);
    D["python_flag"] = Op.PythonFlag ? py::object(py::str(Op.PythonFlag)) : py::object(py::none());
    // A function of each channel alone, which leaves alpha; the others move or choose whole
    // pixels, or composite them.
    D["point"] = Op.Channel != nullptr;
    Table.append(D);
  }
  return Table;
}

// For the benchmark: seconds per run of the chain on a component whose buffer is held, as a
// C++ program that keeps its buffer calls it, on a picture of that size.
double HeldSeconds(py::handle Chain, std::int32_t Height, std::int32_t Width, int Repeats) {
  std::vector<TStep> Steps = ReadFileChain(Chain);
  if (Repeats < 1) throw py::value_error("repeats is at least 1");
  py::gil_scoped_release Unlocked;
  std::string Failed;
  Pipeline::LoadPictures(Steps, Failed);
  std::shared_lock Shared(SettingsLock);
  TVistrel V(nullptr);
  V.Bitmap()->SetSize(Width, Height);
  for (std::int32_t Y = 0; Y < Height; ++Y) {
    std::uint8_t* Row = V.Bitmap()->ScanLine(Y);
    for (std::int32_t X = 0; X < Width * 3; ++X)
      Row[X] = static_cast<std::uint8_t>((X * 7 + Y * 13) & 0xFF);
  }
  V.SetPixelAccess(true);
  Vistrl::Ops::Run(V, Steps);  // the first touch of the buffer is no part of a call
  const auto Start = std::chrono::steady_clock::now();
  for (int I = 0; I < Repeats; ++I)
    Vistrl::Ops::Run(V, Steps);
  const auto End = std::chrono::steady_clock::now();
  V.SetPixelAccess(false);
  return std::chrono::duration<double>(End - Start).count() / Repeats;
}

}  // namespace

PYBIND11_MODULE(_vistrel, M) {
  M.doc() = "The TVistrel component's operations on numpy arrays (see the vistrel package).";

  ErrorType = py::exception<platform::Exception>(M, "Error").inc_ref();
  ErrorType.attr("__doc__") =
      "A picture that cannot be read or written (the reader's message says why), or another "
      "refusal of the component that Python has no exception of its own for.";
  ErrorType.attr("__module__") = "vistrel";
  py::register_exception_translator(&TranslateErrors);

  M.attr("VERSION") = VISTREL_VERSION;
  M.def("operations", &OperationTable, "The table of operations, one dict per operation.");
  M.def("apply", &Apply, py::arg("index"), py::arg("a"), py::arg("args"), py::arg("out"));
  M.def("run", &Run, py::arg("a"), py::arg("chain"), py::arg("out"), py::arg("pictures"));
  // The chain read, as the words that name its second pictures' files.
  M.def(
      "chain_pictures",
      [](py::handle Chain) {
        std::vector<std::string> Words;
        for (const TStep& Step : ReadFileChain(Chain))
          for (std::size_t K = 0; K < Step.Operation->Arguments.size(); ++K)
            if (Step.Operation->Arguments[K].Type == TType::Picture)
              Words.push_back(Step.Args[K].Word);
        return Words;
      },
      py::arg("chain"));
  M.def("imread", &ReadPicture, py::arg("path"), py::arg("shown"), py::arg("channels"));
  M.def("imwrite", &WritePicture, py::arg("path"), py::arg("shown"), py::arg("a"),
        py::arg("quality"), py::arg("background"));
  M.def("process_file", &ProcessFile, py::arg("input"), py::arg("output"), py::arg("chain"),
        py::arg("quality"));
  M.def("is_picture_name", [](const py::bytes& Path) {
    return platform::IsPictureFileExtension(fs::path(Path.cast<std::string>()));
  });
  M.def("vector_targets", &Vistrl::VectorTargets);
  M.def("use_vector_target", [](const std::string& Name) {
    py::gil_scoped_release Unlocked;
    std::unique_lock Alone(SettingsLock);
    Vistrl::UseVectorTarget(Name);
  });
  M.def("set_worker_threads", [](int Count) {
    py::gil_scoped_release Unlocked;
    std::unique_lock Alone(SettingsLock);
    Vistrl::SetWorkerThreads(Count);
  });
  M.def("worker_threads", &Vistrl::WorkerThreads);
  M.def("release_memory", [] {
    ThreadComponent.reset();
    Spare.reset();
    Pool.Clear();
    Vistrl::ReleaseMemory();
  });
  // For the tests: the bytes kept between calls, by the class library's blocks on every
  // thread, by this thread's component and second picture, and by the results' components.
  M.def("kept_memory", [] {
    std::size_t Pictures = Spare ? BytesOf(*Spare) : 0;
    if (ThreadComponent) Pictures += BytesOf(*ThreadComponent->Bitmap());
    return py::dict(py::arg("blocks") = platform::KeptMemBytes(), py::arg("pictures") = Pictures,
                    py::arg("results") = Pool.KeptBytes());
  });
  // For the tests: the operations with a one-pass form, which every operation has.
  M.def("one_pass_operations", [] {
    std::vector<std::string> Names;
    for (const TOperationInfo& Op : Vistrl::Ops::Operations())
      if (Op.Rows != nullptr) Names.push_back(Op.Name);
    return Names;
  });
  M.def("held_seconds", &HeldSeconds, py::arg("chain"), py::arg("height"), py::arg("width"),
        py::arg("repeats"));
}
