# The WebAssembly build (Emscripten): Highway's headers from the Debian package, compiled for
# its one WebAssembly SIMD target, and the few functions of Highway's run-time library the
# component calls, which Debian ships only for the host (web/HighwayRuntime.cpp).
#
# Emscripten's compiler has a C library of its own and must not see /usr/include: Highway's
# headers get an include folder that holds them alone.
set(VISTREL_HWY_INCLUDE ${CMAKE_BINARY_DIR}/hwy-include)
if(NOT EXISTS /usr/include/hwy/highway.h)
  message(FATAL_ERROR "Highway's headers are missing: install libhwy-dev")
endif()
file(MAKE_DIRECTORY ${VISTREL_HWY_INCLUDE})
file(CREATE_LINK /usr/include/hwy ${VISTREL_HWY_INCLUDE}/hwy SYMBOLIC)

add_library(vistrel_hwy_runtime STATIC ${PROJECT_SOURCE_DIR}/web/HighwayRuntime.cpp)
target_include_directories(vistrel_hwy_runtime SYSTEM PUBLIC ${VISTREL_HWY_INCLUDE})
target_compile_options(vistrel_hwy_runtime PUBLIC -msimd128)
add_library(hwy::hwy ALIAS vistrel_hwy_runtime)

# Exceptions carry every error of the component and of a chain: Emscripten leaves them out
# unless asked, on every file.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
