include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# What goes where, in the pieces the Debian packages are made of (cmake/Packaging.cmake):
# runtime (the shared libraries), development (headers, the CMake package, vistrel.pc,
# the static libraries), tool, demo and python.

# The shared libraries (BUILD_SHARED_LIBS, as scripts/package builds them) carry the major
# version in their names, as the CMake package promises compatibility within one.
set_target_properties(vistrel_platform PROPERTIES OUTPUT_NAME vistrel-platform
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(vistrel_component PROPERTIES OUTPUT_NAME vistrel
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The headers a user includes: the component's public header and Dib (for buffers in the
# same layout), with every header of ours they include, followed through the includes so
# that a unit split in two brings its new header along. The codecs behind TBitmap and the
# reader of window layouts stay inside.
function(vistrel_public_headers Out)
  set(Pending ${ARGN})
  set(Found)
  while(Pending)
    list(POP_FRONT Pending Header)
    if(Header IN_LIST Found)
      continue()
    endif()
    list(APPEND Found ${Header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${Header} Includes
         REGEX "^#include \"(platform|component)/[A-Za-z0-9_/]+\\.h\"")
    foreach(Line IN LISTS Includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" Included "${Line}")
      list(APPEND Pending ${Included})
    endforeach()
  endwhile()
  list(SORT Found)
  set(${Out} ${Found} PARENT_SCOPE)
endfunction()
vistrel_public_headers(VistrelHeaders component/Vistrl.h component/VistrlRows.h platform/Dib.h)
set(VistrelComponentHeaders ${VistrelHeaders})
list(FILTER VistrelHeaders INCLUDE REGEX "^platform/")
list(FILTER VistrelComponentHeaders INCLUDE REGEX "^component/")
list(REMOVE_ITEM VistrelComponentHeaders component/Vistrl.h component/VistrlRows.h)  # the component's own file set
target_sources(vistrel_platform PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
               FILES ${VistrelHeaders})
if(VistrelComponentHeaders)
  target_sources(vistrel_component PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
                 FILES ${VistrelComponentHeaders})
endif()
install(TARGETS vistrel_platform vistrel_component EXPORT VistrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel)
install(EXPORT VistrelTargets NAMESPACE Vistrel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel COMPONENT development)

# Shared libraries keep their own dependencies: the package asks for them only when static.
get_target_property(VistrelLibraryType vistrel_component TYPE)
if(VistrelLibraryType STREQUAL "SHARED_LIBRARY")
  set(VISTREL_STATIC_LIBRARIES OFF)
else()
  set(VISTREL_STATIC_LIBRARIES ON)
endif()
configure_package_config_file(cmake/VistrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VistrelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VistrelConfig.cmake
              ${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so that a copy installed
# anywhere (cmake --install --prefix) describes itself. A static library names what it
# links; a shared one has it recorded already.
file(RELATIVE_PATH VISTREL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VISTREL_PC_TO_PREFIX "${VISTREL_PC_TO_PREFIX}")
set(VISTREL_PC_PRIVATE "")
if(VISTREL_STATIC_LIBRARIES)
  set(VISTREL_PC_PRIVATE "Requires.private: libpng libjpeg zlib libisal libhwy")
  if(VISTREL_WORKER_THREADS)
    string(APPEND VISTREL_PC_PRIVATE " tbb")
  endif()
  string(APPEND VISTREL_PC_PRIVATE "\nLibs.private: -pthread")
endif()
configure_file(cmake/vistrel.pc.in ${PROJECT_BINARY_DIR}/vistrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vistrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The demonstration, with its entry in the desktop's menus.
if(TARGET vistrel-demo)
  install(TARGETS vistrel-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  install(FILES demo/vistrel-demo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT demo)
  install(FILES demo/vistrel-demo.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT demo)
  install(FILES demo/vistrel-demo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT demo)
endif()

# The Python package, for the interpreter it was built for: Debian's keeps packages of the
# system in lib/python3/dist-packages, another interpreter in its own site-packages.
if(TARGET _vistrel)
  if(Python3_EXECUTABLE STREQUAL "/usr/bin/python3" AND EXISTS /usr/lib/python3/dist-packages)
    set(VistrelPythonDir lib/python3/dist-packages)
  else()
    set(VistrelPythonDir
        lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  endif()
  set(VISTREL_PYTHON_INSTALL_DIR ${VistrelPythonDir}
      CACHE PATH "Where the Python package is installed, below the prefix")
  install(TARGETS _vistrel LIBRARY DESTINATION ${VISTREL_PYTHON_INSTALL_DIR}/vistrel
          COMPONENT python)
  file(GLOB VistrelPythonFiles ${PROJECT_SOURCE_DIR}/python/vistrel/*.py
       ${PROJECT_SOURCE_DIR}/python/vistrel/*.pyi ${PROJECT_SOURCE_DIR}/python/vistrel/py.typed)
  install(FILES ${VistrelPythonFiles} DESTINATION ${VISTREL_PYTHON_INSTALL_DIR}/vistrel
          COMPONENT python)
endif()
