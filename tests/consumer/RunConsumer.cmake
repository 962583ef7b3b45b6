# Installs the build into a scratch prefix, then builds and runs the consumer and the README's
# example against it (MODE=package) or against the source tree (MODE=subdirectory). With
# -DPNG_TOOL (MakeGallery), the example's output must be docs/gallery/example.png.
set(Scratch ${BINARY_DIR}/consumer-${MODE})
file(REMOVE_RECURSE ${Scratch})
if(MODE STREQUAL "package")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${Scratch}/prefix
                  RESULT_VARIABLE Rc OUTPUT_QUIET)
  if(Rc)
    message(FATAL_ERROR "install failed")
  endif()
  # Only the public headers are installed, and every one of them stands on its own there.
  file(GLOB_RECURSE Installed RELATIVE ${Scratch}/prefix/include ${Scratch}/prefix/include/*)
  list(SORT Installed)
  set(Public vistrel/component/Vistrl.h vistrel/component/VistrlRows.h vistrel/platform/Classes.h vistrel/platform/Controls.h
             vistrel/platform/Dib.h vistrel/platform/Extended80.h vistrel/platform/Graphics.h vistrel/platform/SysUtils.h
             vistrel/platform/pictures/PictureMetadata.h)
  if(NOT Installed STREQUAL Public)
    message(FATAL_ERROR "installed headers: ${Installed}\nexpected: ${Public}")
  endif()
  # The tool comes with its manual page and its bash completion.
  foreach(File bin/vistrel share/man/man1/vistrel.1 share/bash-completion/completions/vistrel)
    if(NOT EXISTS ${Scratch}/prefix/${File})
      message(FATAL_ERROR "${File} is not installed")
    endif()
  endforeach()
  foreach(Header IN LISTS Installed)
    execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${Scratch}/prefix/include/vistrel
                            -x c++ ${Scratch}/prefix/include/${Header}
                    RESULT_VARIABLE Rc)
    if(Rc)
      message(FATAL_ERROR "the installed ${Header} does not compile by itself")
    endif()
  endforeach()
  set(Args -DCMAKE_PREFIX_PATH=${Scratch}/prefix)
else()
  set(Args -DVISTREL_SOURCE_DIR=${SOURCE_DIR} -DVISTREL_BUILD_DEMO=OFF)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${Scratch}/build -G Ninja
                        -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" ${Args}
                RESULT_VARIABLE Rc)
if(Rc)
  message(FATAL_ERROR "configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${Scratch}/build RESULT_VARIABLE Rc)
if(Rc)
  message(FATAL_ERROR "build failed")
endif()
execute_process(COMMAND ${Scratch}/build/consumer RESULT_VARIABLE Rc)
if(Rc)
  message(FATAL_ERROR "consumer failed")
endif()

# The example on a demo picture.
set(Output ${Scratch}/example.bmp)
execute_process(COMMAND ${Scratch}/build/example ${SOURCE_DIR}/demo/Picture1.bmp ${Output}
                RESULT_VARIABLE Rc)
if(Rc OR NOT EXISTS ${Output})
  message(FATAL_ERROR "the README's example failed")
endif()
if(PNG_TOOL)
  execute_process(COMMAND ${PNG_TOOL} png ${Output} ${Scratch}/example.png RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "cannot convert the example's output")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${Scratch}/example.png
                          ${SOURCE_DIR}/docs/gallery/example.png RESULT_VARIABLE Differs)
  if(Differs)
    message(FATAL_ERROR "the README's example no longer writes docs/gallery/example.png: keep "
                        "docs/example.cpp and ExamplePicture in tools/MakeGallery.cpp alike")
  endif()
endif()

# The same consumer built with pkg-config's flags alone, as a Makefile would build it.
if(MODE STREQUAL "package")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG)
    message(STATUS "pkg-config is not installed: its consumer is not built")
    return()
  endif()
  file(GLOB PcFile ${Scratch}/prefix/lib*/pkgconfig/vistrel.pc ${Scratch}/prefix/lib/*/pkgconfig/vistrel.pc)
  if(NOT PcFile)
    message(FATAL_ERROR "vistrel.pc is not installed")
  endif()
  get_filename_component(PcDir ${PcFile} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${PcDir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs --static vistrel
                  OUTPUT_VARIABLE Flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "pkg-config does not know vistrel")
  endif()
  separate_arguments(Flags UNIX_COMMAND "${Flags}")
  separate_arguments(ExtraFlags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
  execute_process(COMMAND ${CXX} -std=c++20 ${ExtraFlags} ${SOURCE_DIR}/tests/consumer/consumer.cpp
                          ${Flags} -o ${Scratch}/consumer-pkg-config
                  RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "the consumer does not build with pkg-config's flags: ${Flags}")
  endif()
  execute_process(COMMAND ${Scratch}/consumer-pkg-config RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "the consumer built with pkg-config's flags failed")
  endif()
endif()
