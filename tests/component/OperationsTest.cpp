// The table of operations that every front reads: its entries are consistent, its ranges
// are what the readers enforce, and each entry calls the method it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "component/VistrlOperations.h"
#include "platform/SysUtils.h"
#include "support/Pictures.h"

namespace {

using namespace Vistrl;
using namespace testing_support;

std::vector<std::string> Words(const std::string& Text) {
  return Ops::SplitChainText(Text);
}

// A front of these tests' own, so that its words are seen where the refusals use them.
constexpr Ops::TFront Front{"the test's help", "a test picture", "test picture"};

// The example of every entry reads as a chain of that one operation, and the names are
// unique in both spellings: the Python module makes a function of each, but for an entry
// with a flag, which is a keyword of an unflagged entry's function of the same arguments.
TEST(Operations, EntriesAreConsistent) {
  std::set<std::string> Names, PythonNames;
  for (const Ops::TOperationInfo& Op : Ops::Operations())
    if (Op.PythonFlag == nullptr) {
      EXPECT_TRUE(PythonNames.insert(Op.PythonName).second);
    }
  for (const Ops::TOperationInfo& Op : Ops::Operations()) {
    SCOPED_TRACE(Op.Name);
    EXPECT_TRUE(Names.insert(Op.Name).second);
    if (Op.PythonFlag != nullptr) {
      const auto Base = std::find_if(
          Ops::Operations().begin(), Ops::Operations().end(), [&](const Ops::TOperationInfo& O) {
            return O.PythonFlag == nullptr && std::string(O.PythonName) == Op.PythonName;
          });
      ASSERT_NE(Base, Ops::Operations().end());
      EXPECT_EQ(Base->Arguments.data(), Op.Arguments.data());
    }
    EXPECT_EQ(Ops::FindOperation(Op.Name), &Op);
    EXPECT_LE(Op.Arguments.size(), Ops::MaxArguments);
    const auto Chain = Ops::ParseChain(Words(Op.Example), Front);
    ASSERT_EQ(Chain.size(), 1u);
    EXPECT_EQ(Chain[0].Operation, &Op);
    // An example must survive a shell unquoted.
    EXPECT_EQ(std::string(Op.Example).find_first_of("$'\"*?;&|<>()`\\"), std::string::npos);
  }
}

// Each end of every numeric range is taken, and the value just beyond it is refused, both
// typed and given as a number.
TEST(Operations, RangesAreEnforcedAtBothEnds) {
  for (const Ops::TOperationInfo& Op : Ops::Operations())
    for (const Ops::TArgument& Arg : Op.Arguments) {
      SCOPED_TRACE(std::string(Op.Name) + " " + Arg.Name);
      if (Arg.Type == Ops::TType::Single) {
        if (std::isinf(Arg.Low)) continue;
        EXPECT_EQ(Ops::NumberArgument(Op, Arg, Arg.Low).Number, Arg.Low);
        EXPECT_EQ(Ops::NumberArgument(Op, Arg, Arg.High).Number, Arg.High);
        EXPECT_THROW(Ops::NumberArgument(Op, Arg, Arg.High + 1e-7), Ops::EChainError);
        EXPECT_THROW(Ops::NumberArgument(Op, Arg, Arg.Low - 1e-7), Ops::EChainError);
        EXPECT_THROW(Ops::NumberArgument(Op, Arg, NAN), Ops::EChainError);
        EXPECT_THROW(Ops::ReadArgument(Op, Arg, "1.0000001", Front), Ops::EChainError);
        continue;
      }
      if (Arg.Type != Ops::TType::Int16 && Arg.Type != Ops::TType::Byte &&
          Arg.Type != Ops::TType::Int32)
        continue;
      const auto Low = static_cast<std::int64_t>(Arg.Low),
                 High = static_cast<std::int64_t>(Arg.High);
      EXPECT_EQ(Ops::IntegerArgument(Op, Arg, Low).Integer, Low);
      EXPECT_EQ(Ops::IntegerArgument(Op, Arg, High).Integer, High);
      EXPECT_THROW(Ops::IntegerArgument(Op, Arg, Low - 1), Ops::EChainError);
      EXPECT_THROW(Ops::IntegerArgument(Op, Arg, High + 1), Ops::EChainError);
      EXPECT_EQ(Ops::ReadArgument(Op, Arg, " " + std::to_string(High) + " ", Front).Integer, High);
      EXPECT_THROW(Ops::ReadArgument(Op, Arg, std::to_string(High + 1), Front), Ops::EChainError);
      EXPECT_THROW(Ops::ReadArgument(Op, Arg, std::to_string(Low - 1), Front), Ops::EChainError);
      EXPECT_THROW(Ops::ReadArgument(Op, Arg, "1.5", Front), Ops::EChainError);
    }
}

// A number is taken or refused by its value as the component is given it, correctly rounded
// to single precision, whether it comes as text (the tool, the page, a Python chain) or as a
// number (a Python function's argument): near an end of the range the two once differed.
TEST(Operations, ANumberIsCheckedAlikeAsTextAndAsAValue) {
  const Ops::TOperationInfo& Blend = *Ops::FindOperation("blend");
  const Ops::TArgument& Alpha = Blend.Arguments[2];
  ASSERT_EQ(std::string(Alpha.Name), "ALPHA1");
  struct TCase {
    const char* Text;
    double Value;
    bool Taken;
    float Given;
  } Cases[] = {
      {"1.0000000000000002", 0.1 * 3 / 0.3, true, 1.0f},
      // Halfway between 1 and the next single: ties go to the even one, 1.
      {"1.000000059604644775390625", 1.0 + 0x1p-24, true, 1.0f},
      {"1.00000011920928955078125", 1.0 + 0x1p-23, false, 0},
      {"-1e-50", -1e-50, true, -0.0f},
      {"-1.5e-45", -1.5e-45, false, 0},  // the smallest single below 0
      {"0.7", 0.7, true, 0.7f},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    if (C.Taken) {
      EXPECT_EQ(Ops::ReadArgument(Blend, Alpha, C.Text, Front).Number, C.Given);
      EXPECT_EQ(Ops::NumberArgument(Blend, Alpha, C.Value).Number, C.Given);
    } else {
      EXPECT_THROW(Ops::ReadArgument(Blend, Alpha, C.Text, Front), Ops::EChainError);
      EXPECT_THROW(Ops::NumberArgument(Blend, Alpha, C.Value), Ops::EChainError);
    }
  }
}

// A chain is a script's text: its numbers are read, and its refusals written, with "."
// whatever the user's locale, the class library's settings (a comma for the demonstration's
// fields) or the C library's locale, none of which reading a chain changes.
TEST(Operations, ChainNumbersIgnoreTheLocale) {
  struct TRestore {
    platform::TFormatSettings Settings = platform::FormatSettings;
    std::string Locale = setlocale(LC_NUMERIC, nullptr);
    ~TRestore() {
      setlocale(LC_NUMERIC, Locale.c_str());
      platform::FormatSettings = Settings;
    }
  } Restore;
  platform::FormatSettings.DecimalSeparator = ',';
  const bool CommaLocale = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const auto Chain = Ops::ParseChain(Words("multiply 1.5 blend over b.png 0.25 1"), Front);
  const bool CommaRefused = [] {
    try {
      Ops::ParseChain(Words("multiply 1,5"), Front);
      return false;
    } catch (const Ops::EChainError&) {
      return true;
    }
  }();
  std::string Refusal;
  try {
    Ops::NumberArgument(*Ops::FindOperation("blend"), Ops::FindOperation("blend")->Arguments[2],
                        1.5);
  } catch (const Ops::EChainError& E) {
    Refusal = E.what();
  }
  const char Separator = platform::FormatSettings.DecimalSeparator;

  ASSERT_EQ(Chain.size(), 2u);
  EXPECT_EQ(Chain[0].Args[0].Number, 1.5f);
  EXPECT_EQ(Chain[1].Args[2].Number, 0.25f);
  EXPECT_TRUE(CommaRefused);
  EXPECT_NE(Refusal.find("'1.5'"), std::string::npos) << Refusal;
  EXPECT_EQ(Separator, ',');
  if (!CommaLocale) GTEST_SKIP() << "no de_DE.UTF-8 locale for the C library's part";
}

TEST(Operations, ChainTextSplitsAtBlanksAndKeepsQuotedWords) {
  EXPECT_EQ(Words("  add 20\tmultiply 1.1\n"),
            (std::vector<std::string>{"add", "20", "multiply", "1.1"}));
  EXPECT_EQ(Words("blend over 'my back.png' 0.5 1"),
            (std::vector<std::string>{"blend", "over", "my back.png", "0.5", "1"}));
  EXPECT_EQ(Words("blend over \"a'b\".png 1 1"),
            (std::vector<std::string>{"blend", "over", "a'b.png", "1", "1"}));
  EXPECT_EQ(Words(""), std::vector<std::string>{});
  EXPECT_THROW(Words("blend over 'back.png 1 1"), Ops::EChainError);
}

// The refusals name the operation and say what it takes.
TEST(Operations, RefusalsNameTheOperationAndWhatItTakes) {
  struct TCase {
    const char* Chain;
    const char* Subject;
    const char* Says;
  };
  const TCase Cases[] = {
      {"add 20 30", "add", "takes one argument (add N)"},
      {"add", "add", "missing argument N (add N; N is -32768 to 32767)"},
      {"erode 1001", "erode", "'1001' is outside 0 to 1000 (N)"},
      {"blend over b.png 5 1", "blend", "'5' is outside 0 to 1 (ALPHA1)"},
      {"mirror sideways", "mirror", "'sideways' is not vertical, horizontal or both (KIND)"},
      {"frobnicate", "frobnicate", "unknown operation (see the test's help)"},
      {"and 0x100", "and", "'0x100' is outside 0 to 255 (M)"},
      {"", "OPERATION", "no operation given (see the test's help)"},
      {"add 1 ''", "OPERATION", "an empty word is no operation (see the test's help)"},
      {"blend over '' 1 1", "blend", "SECOND names no test picture"},
      {"blend over", "blend",
       "missing argument SECOND (blend OPERATOR SECOND ALPHA1 ALPHA2; "
       "SECOND is a test picture)"},
      {"multiply 1e39", "multiply", "'1e39' is beyond the range of single precision (F)"},
      {"blend over b.png 1e39 1", "blend", "'1e39' is outside 0 to 1 (ALPHA1)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Chain);
    try {
      Ops::ParseChain(Words(C.Chain), Front);
      ADD_FAILURE() << "taken";
    } catch (const Ops::EChainError& E) {
      EXPECT_EQ(E.Subject(), C.Subject);
      EXPECT_NE(std::string(E.what()).find(C.Says), std::string::npos) << E.what();
    }
  }
}

// A value refused as a number (Python's, the page's) reads as the same value refused as
// the text of a chain: one message for one mistake, whichever front made it.
TEST(Operations, ANumberOutOfRangeReadsAsItsTextDoes) {
  const auto Message = [](const auto& Refused) {
    try {
      Refused();
    } catch (const Ops::EChainError& E) {
      return E.Subject() + ": " + E.what();
    }
    return std::string("taken");
  };
  const auto Arg =
      [](const char* Op,
         std::size_t I) -> std::pair<const Ops::TOperationInfo&, const Ops::TArgument&> {
    const Ops::TOperationInfo& Info = *Ops::FindOperation(Op);
    return {Info, Info.Arguments[I]};
  };
  struct TCase {
    const char* Chain;
    const char* Op;
    std::size_t Arg;
    double Number;
  };
  const TCase Cases[] = {
      {"add 40000", "add", 0, 40000},
      {"add -32769", "add", 0, -32769},
      {"erode 1001", "erode", 0, 1001},
      {"and 256", "and", 0, 256},
      {"blend over b.png 1.5 1", "blend", 2, 1.5},
      {"blend over b.png 1 -0.25", "blend", 3, -0.25},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Chain);
    const auto [Op, A] = Arg(C.Op, C.Arg);
    const std::string Typed = Message([&] { Ops::ParseChain(Words(C.Chain), Front); });
    EXPECT_NE(Typed.find(" is outside "), std::string::npos) << Typed;
    if (A.Type == Ops::TType::Single)
      EXPECT_EQ(Message([&] { Ops::NumberArgument(Op, A, C.Number); }), Typed);
    else
      EXPECT_EQ(Message([&] { Ops::IntegerArgument(Op, A, static_cast<std::int64_t>(C.Number)); }),
                Typed);
  }
  // A number of more digits than a line holds is cut short, its length said.
  const auto [Add, N] = Arg("add", 0);
  EXPECT_EQ(Ops::OutsideRange(Add, N, std::string(400, '9')).Message(),
            "'999999999999... (400 characters)' is outside -32768 to 32767 (N)");
  const auto [Multiply, F] = Arg("multiply", 0);
  EXPECT_EQ(Message([&] { Ops::NumberArgument(Multiply, F, INFINITY); }),
            "multiply: 'inf' is not a finite number (F)");
}

// Each entry calls the method it names with its arguments: a chain through the table gives
// the bytes of the direct calls.
TEST(Operations, ChainsCallTheComponent) {
  auto Picture = std::make_shared<platform::TBitmap>();
  auto Second = std::make_shared<platform::TBitmap>();
  Picture->SetSize(13, 7);
  Second->SetSize(13, 7);
  FillPattern(*Picture, 5);
  FillPattern(*Second, 6);
  const auto Chain = [&](const std::string& Text) {
    auto Steps = Ops::ParseChain(Words(Text), Front);
    std::string Failed;
    Ops::ResolvePictures(
        Steps, [&](const std::string&) { return Second; }, Failed);
    TVistrel V(nullptr);
    V.SetBitmap(Picture.get());
    V.SetPixelAccess(true);
    Ops::Run(V, Steps);
    V.SetPixelAccess(false);
    return PixelsOf(*V.Bitmap());
  };
  const auto Direct = [&](const std::function<void(TVistrel&)>& Call) {
    TVistrel V(nullptr);
    V.SetBitmap(Picture.get());
    Call(V);
    return PixelsOf(*V.Bitmap());
  };
  EXPECT_EQ(Chain("add -7 subtract-from 300 multiply 0.7"), Direct([](TVistrel& V) {
              V.Add(-7);
              V.Subtract(300, true);
              V.Multiply(0.7f);
            }));
  EXPECT_EQ(Chain("and 0xF0 or 3 xor 0x55 not shl 33 shr 1 square"), Direct([](TVistrel& V) {
              V.LogicalAnd(0xF0);
              V.LogicalOr(3);
              V.LogicalXor(0x55);
              V.LogicalNot();
              V.ShiftLeft(33);
              V.ShiftRight(1);
              V.Square();
            }));
  EXPECT_EQ(Chain("mirror horizontal erode 1 dilate 2 opening 1 closing 1 subtract 9"),
            Direct([](TVistrel& V) {
              V.Mirror(mkHorizontal);
              V.Erode(1);
              V.Dilate(2);
              V.Opening(1);
              V.Closing(1);
              V.Subtract(9, false);
            }));
  EXPECT_EQ(Chain("blend atop b 0.6 0.3 blend-premultiplied xor b 1 0.5"), Direct([&](TVistrel& V) {
              V.AlphaBlend(Second.get(), aoAtop, 0.6f, 0.3f, false);
              V.AlphaBlend(Second.get(), aoXor, 1.0f, 0.5f, true);
            }));
}

}  // namespace
