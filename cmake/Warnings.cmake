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

# Results are exact only with an x87-style extended format: refuse a target without it.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
  #include <limits>
  static_assert(std::numeric_limits<long double>::digits >= 64);
  int main() { return 0; }
]=] VISTREL_HAS_EXTENDED_LONG_DOUBLE)
if(NOT VISTREL_HAS_EXTENDED_LONG_DOUBLE)
  message(FATAL_ERROR "TVistrel needs a long double with a 64-bit significand (x86-64 extended precision)")
endif()
