// The point operations and Mirror, held and released, each with its peer.
#include "bench/BenchSupport.h"
#include "component/VistrlInto.h"
#include "component/VistrlOperations.h"

namespace {

using Vistrl::TVistrel;

// Arguments that leave no work out: no operation here has a shortcut for them. Multiply by
// 1.1 has no product on a tie and takes the 16-bit form found for it; 0.5 has ties, and the
// 16-bit form that rounds them to even.
const bool Registered = [] {
  using bench::AddOperation;
  AddOperation("Add", {"opencv add"}, [](TVistrel& V) { V.Add(5); });
  AddOperation("Subtract", {"opencv subtract"}, [](TVistrel& V) { V.Subtract(5, false); });
  AddOperation("Subtract reverse", {"opencv subtract from"},
               [](TVistrel& V) { V.Subtract(255, true); });
  AddOperation("Multiply 1.1", {"opencv convertTo"}, [](TVistrel& V) { V.Multiply(1.1f); });
  AddOperation("Multiply 0.5", {"opencv convertTo"}, [](TVistrel& V) { V.Multiply(0.5f); });
  // The one shortcut: from 256 on every channel but 0 gives 255.
  AddOperation("Multiply 300", {"opencv convertTo"}, [](TVistrel& V) { V.Multiply(300.0f); });
  AddOperation("Square", {"opencv multiply"}, [](TVistrel& V) { V.Square(); });
  AddOperation("LogicalAnd", {"opencv bitwise_and"}, [](TVistrel& V) { V.LogicalAnd(0xF0); });
  AddOperation("LogicalOr", {"opencv bitwise_or"}, [](TVistrel& V) { V.LogicalOr(0x0F); });
  AddOperation("LogicalXor", {"opencv bitwise_xor"}, [](TVistrel& V) { V.LogicalXor(0x55); });
  AddOperation("LogicalNot", {"opencv bitwise_not"}, [](TVistrel& V) { V.LogicalNot(); });
  AddOperation("ShiftLeft", {"opencv LUT"}, [](TVistrel& V) { V.ShiftLeft(1); });
  AddOperation("ShiftRight", {"opencv LUT"}, [](TVistrel& V) { V.ShiftRight(1); });
  // On a small picture, which stays in the cache, each of them runs near the speed of a copy.
  for (const char* Name :
       {"Add", "Subtract", "Subtract reverse", "Multiply 1.1", "Multiply 0.5", "Multiply 300",
        "Square", "LogicalAnd", "LogicalOr", "LogicalXor", "LogicalNot", "ShiftLeft", "ShiftRight"})
    for (const bench::TMode Mode : {bench::TMode::Held, bench::TMode::Released})
      bench::AddTarget({Name, Mode, bench::Small, {"memcpy"}}, 0.8);
  AddOperation("Mirror vertical", {"opencv flip 0"},
               [](TVistrel& V) { V.Mirror(Vistrl::mkVertical); });
  AddOperation("Mirror horizontal", {"opencv flip 1"},
               [](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); });
  AddOperation("Mirror both", {"opencv flip -1"}, [](TVistrel& V) { V.Mirror(Vistrl::mkBoth); });
  return true;
}();

// Each point operation of the table that has a kernel kind of its own, with its example's
// arguments, against its channel function tabulated: the kind an operation without one
// runs. The ratio is what the kind of its own is worth.
const bool TableRegistered = [] {
  namespace Ops = Vistrl::Ops;
  for (const Ops::TOperationInfo& Op : Ops::Operations()) {
    if (Op.Channel == nullptr || Op.Kernel == nullptr) continue;
    const Ops::TStep Step =
        Ops::ParseChain(Ops::SplitChainText(Op.Example), {"bench", "a picture", "picture"})[0];
    const std::string Own = std::string("table ") + Op.Example;
    bench::AddOperation(Own, {}, [Step](TVistrel& V) {
      Vistrl::detail::RunPointOperation(V, Ops::PointKernel(Step));
    });
    bench::AddOperation(Own + " tabulated", {Own}, [Step](TVistrel& V) {
      Vistrl::detail::RunPointOperation(V, Vistrl::detail::TableKernel([&](std::uint8_t C) {
                                          return Step.Operation->Channel(C, Step);
                                        }));
    });
  }
  return true;
}();

}  // namespace
