// Texts of the kinds people type into a numeric entry field, and of the kinds that sit
// on the edges of the conversions: the seeds of both number harnesses.
#pragma once

#include "FuzzSupport.h"

namespace fuzz {

inline TSeeds NumberTexts() {
  return SeedsOfTexts({
      "0",
      "1",
      "5",
      "15",
      "255",
      "300",
      "-5",
      "+7",
      "2.5",
      "3.5",
      "1.",
      "1..",
      ".",
      "-.",
      ".5",
      "0.9",
      "1.111111164093017578125",
      "70000",
      "40000",
      " 12 ",
      "\t-3\t",
      "1e3",
      "1E-3",
      "-2.5e+10",
      "1e4932",
      "1.18973149535723176502e4932",
      "1.2e4932",
      "3.6e-4951",
      "1e-99999999999",
      "1e99999999999",
      "18446744073709551617",
      "1.0000000000000000000542101086242752217003726400434970855712890625",
      "2147483647",
      "-2147483648",
      "2147483648",
      "4294967295",
      "$FF",
      "$7FFFFFFF",
      "$FFFFFFFF",
      "-$80000000",
      "0x1F",
      "0X10",
      "1,5",
      "1 5",
      "",
      " ",
      "e5",
      "inf",
      "nan",
      "1e",
      "--1",
      "000000000000000000000000000000000000123",
  });
}

}  // namespace fuzz
