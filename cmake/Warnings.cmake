# Every target of ours compiles with the same strict warnings. They stop the build only where
# the project asks for it (its presets and CI): a packager's compiler may warn where ours
# does not, and a warning is no reason to refuse a build there.
option(VISTREL_WARNINGS_AS_ERRORS "Treat the project's compiler warnings as errors" OFF)

add_library(vistrel_warnings INTERFACE)
target_compile_options(vistrel_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
                                 -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
                                 -Wnull-dereference -Wimplicit-fallthrough>)
if(VISTREL_WARNINGS_AS_ERRORS)
  target_compile_options(vistrel_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU,Clang>:-Werror>)
endif()
# GCC 12 at -O3 sees overlapping copies of many exabytes inside libstdc++'s own string code
# (its bug 105329): a warning about the library, not about code of ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vistrel_warnings INTERFACE -Wno-restrict)
endif()

# The floating-point model of every file of ours: operations round one by one in the order
# written (no contraction into fused multiply-adds, no reassociation, no reciprocals), as the
# exact results and the proofs of the vector kernels assume. Each compiler says it its own
# way; IntelLLVM's default model is fast and must be overridden. Files on the exact path also
# refuse such options themselves (platform/ExactMath.h), should a user's flags add them.
add_library(vistrel_float INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  target_compile_options(vistrel_float INTERFACE -ffp-contract=off -fno-fast-math)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "IntelLLVM")
  if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    target_compile_options(vistrel_float INTERFACE /fp:precise /Qfma-)
  else()
    target_compile_options(vistrel_float INTERFACE -fp-model=precise -ffp-contract=off)
  endif()
elseif(MSVC)
  # Since Visual Studio 2022 /fp:precise contracts nothing unless /fp:contract is given.
  target_compile_options(vistrel_float INTERFACE /fp:precise)
endif()

# The host's long double is used as the extended format only where it claims to be it (a
# 64-bit significand and the 80-bit exponent range, platform/Extended80.h); elsewhere our own
# integer form computes it, and nothing needs to run. A claim is checked by running a probe: the layout of the bytes,
# rounding at the 64th bit with ties to even, and the denormals. A long double that claims
# the format but computes otherwise (an x87 whose precision is set to 53 bits, say) refuses
# the build.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
  #include <cfloat>
  #if !(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381)
  #error "not the 80-bit format"
  #endif
  int main() { return 0; }
]=] VISTREL_LONG_DOUBLE_CLAIMS_EXTENDED)
if(NOT VISTREL_LONG_DOUBLE_CLAIMS_EXTENDED)
  message(STATUS "Extended precision: integers of our own (the host's long double is another format)")
  return()
endif()
try_run(VistrelLongDoubleRan VistrelLongDoubleBuilt ${CMAKE_BINARY_DIR}/long-double-probe
        ${CMAKE_CURRENT_LIST_DIR}/LongDoubleProbe.cpp
        COMPILE_OUTPUT_VARIABLE VistrelLongDoubleLog
        RUN_OUTPUT_VARIABLE VistrelLongDoubleOutput)
if(NOT VistrelLongDoubleBuilt)
  message(FATAL_ERROR "cannot build the long double probe:\n${VistrelLongDoubleLog}")
endif()
string(STRIP "${VistrelLongDoubleOutput}" VistrelLongDoubleOutput)
if(NOT VistrelLongDoubleRan EQUAL 0)
  message(FATAL_ERROR "TVistrel: ${VistrelLongDoubleOutput}")
endif()
message(STATUS "Extended precision: ${VistrelLongDoubleOutput}")
