// The compositing tables computed with the integer form of extended precision equal those of
// the x87's own, value for value before rounding and byte for byte after, over all 65,536
// pairs: at every opacity of the demo's track bar and at the extremes of the range, where
// products sink into the denormals or sit just below 1. What a host without the 80-bit long
// double composites is then what x86-64 composites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "component/VistrlAlphaReference.h"
#include "platform/SysUtils.h"
#include "support/Precision.h"

namespace Vistrl::detail {
namespace {

#if VISTREL_NATIVE_EXTENDED

using platform::TExtended80;

template <class T>
using TFormulaOf = T (*)(T, T, const TPairWeightsOf<T>&);

struct TFormulaPair {
  const char* Name;
  TAlphaOperation Operation;
  TFormulaOf<long double> Native;
  TFormulaOf<TExtended80> Soft;
};

const TFormulaPair Formulas[] = {
    {"over premultiplied", aoOver, formula::OverPremultiplied, formula::OverPremultiplied},
    {"over", aoOver, formula::OverPlain, formula::OverPlain},
    {"atop premultiplied", aoAtop, formula::AtopPremultiplied, formula::AtopPremultiplied},
    {"atop", aoAtop, formula::AtopPlain, formula::AtopPlain},
    {"xor premultiplied", aoXor, formula::XorPremultiplied, formula::XorPremultiplied},
    {"xor", aoXor, formula::XorPlain, formula::XorPlain},
    {"plus premultiplied", aoPlus, formula::PlusPremultiplied, formula::PlusPremultiplied},
    {"plus", aoPlus, formula::PlusPlain, formula::PlusPlain},
};

// The first pair where the two forms differ, or an empty text.
std::string Compare(const TFormulaPair& F, float Alpha1, float Alpha2) {
  const TPairWeightsOf<long double> N = PairWeightsOf<long double>(F.Operation, Alpha1, Alpha2);
  const TPairWeightsOf<TExtended80> S = PairWeightsOf<TExtended80>(F.Operation, Alpha1, Alpha2);
  for (int A = 0; A < 256; ++A)
    for (int B = 0; B < 256; ++B) {
      const long double V = F.Native(A, B, N);
      const TExtended80 W = F.Soft(A, B, S);
      const TExtended80 Same = platform::ToExtended80(V);
      const TExtended80 RoundedSoft = RoundToIntegral(W);
      if (W.SignExponent() != Same.SignExponent() || W.Significand() != Same.Significand() ||
          !(platform::ToExtended80(platform::RoundToEven(V)) == RoundedSoft))
        return std::string(F.Name) + " at alphas " + std::to_string(Alpha1) + ", " +
               std::to_string(Alpha2) + ": a " + std::to_string(A) + ", b " + std::to_string(B);
    }
  return "";
}

struct TAlphaPair {
  float Alpha1, Alpha2;
};

// Every pair of opacities, each on a thread of its own in turn: the first difference found.
void ExpectSameTables(const std::vector<TAlphaPair>& Pairs) {
  const unsigned Threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::string> Found(Threads);
  {
    std::vector<std::jthread> Workers;
    for (unsigned T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] {
        const testing_support::TNearest Nearest;
        for (std::size_t I = T; I < Pairs.size() * std::size(Formulas) && Found[T].empty();
             I += Threads)
          Found[T] =
              Compare(Formulas[I % std::size(Formulas)], Pairs[I / std::size(Formulas)].Alpha1,
                      Pairs[I / std::size(Formulas)].Alpha2);
      });
  }
  for (const std::string& F : Found)
    EXPECT_EQ(F, "");
}

// The demo's track bar: position / 100 as single, in front of a picture of full opacity.
TEST(ExtendedTables, TrackBarOpacitiesGiveTheX87sTables) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  std::vector<TAlphaPair> Pairs;
  for (int Position = 0; Position <= 100; ++Position)
    Pairs.push_back({platform::ToSingle(static_cast<long double>(Position) * 0.01L), 1.0f});
  ExpectSameTables(Pairs);
}

// The extremes against each other and against ordinary opacities: products far into the
// denormals (2^-70 × 1e-40), the smallest single denormals, and 1 - 2^-24, whose complement
// is the only bit it has below 1.
TEST(ExtendedTables, ExtremeOpacitiesGiveTheX87sTables) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  const float Extremes[] = {std::ldexp(1.0f, -70), 1e-40f, 1.0f - std::ldexp(1.0f, -24)};
  const float Others[] = {
      std::ldexp(1.0f, -70), 1e-40f, 1.0f - std::ldexp(1.0f, -24), 0.5f, 0.3f, 1.0f};
  std::vector<TAlphaPair> Pairs;
  for (const float A : Extremes)
    for (const float B : Others) {
      Pairs.push_back({A, B});
      Pairs.push_back({B, A});
    }
  ExpectSameTables(Pairs);
}

#endif  // VISTREL_NATIVE_EXTENDED

}  // namespace
}  // namespace Vistrl::detail
