# Debian packages, one for each piece of the install rules (cmake/Install.cmake), made by
# CPack's DEB generator: scripts/package builds the package preset and runs cpack -G DEB.
# dpkg-shlibdeps names the Debian packages of the libraries each program links; the packages
# of ours are named here, at this exact version.
set(VISTREL_PACKAGE_MAINTAINER "The TVistrel developers <vistrel@example.org>"
    CACHE STRING "Maintainer named in the Debian packages")
set(VISTREL_SOURCE_PACKAGE vistrel)

set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VENDOR "The TVistrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact image operations on 24-bit pictures")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET vistrel)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(TARGET vistrel-demo)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
if(TARGET _vistrel)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VISTREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${VISTREL_SOURCE_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the build tree; the packages that hold them are named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform
    ${PROJECT_BINARY_DIR}/component)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/CompressDocs.cmake)

set(VistrelLibrary "libvistrel${PROJECT_VERSION_MAJOR}")
set(VistrelExact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VistrelLibrary})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "TVistrel image-processing component (shared libraries)
TVistrel owns one bitmap, copies its pixels into a 24-bit pixel buffer and
changes the picture in place: channel arithmetic, bitwise logic and shifts,
Porter-Duff compositing, colour morphology and mirroring, exact in extended
precision and vectorised.
.
This package holds the component's library and the class library it stands
on.")
# The dynamic linker's cache is brought up to date by dpkg's trigger (as well as by the
# scripts CPack writes for every package with a library in /usr/lib).
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/libvistrel.triggers
               ${PROJECT_BINARY_DIR}/debian/runtime/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvistrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VistrelLibrary} ${VistrelExact}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "TVistrel image-processing component (development files)
The C++20 headers of the TVistrel component and its class library, the CMake
package (find_package(Vistrel)) and vistrel.pc for pkg-config.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vistrel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VistrelLibrary} ${VistrelExact}")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "command-line tool for the TVistrel image operations
vistrel runs chains of the TVistrel component's operations on BMP, PNG and
JPEG files, one file or a batch of them, with the same bytes as the library.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME vistrel-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "${VistrelLibrary} ${VistrelExact}")
set(CPACK_COMPONENT_DEMO_DESCRIPTION
    "demonstration of the TVistrel image operations
A Qt 6 program that shows the TVistrel component's operations on two
pictures, one button for each.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vistrel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE_DEPENDENT ON)
if(TARGET _vistrel)
  # The module is built for this interpreter's minor version only.
  math(EXPR VistrelNextMinor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "${VistrelLibrary} ${VistrelExact}, python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${VistrelNextMinor}), python3-numpy")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "TVistrel image operations for Python 3 on numpy arrays
The vistrel package gives every operation of the TVistrel component on numpy
arrays, the command-line tool's chains, picture files, and batches on the
local cores or a Dask cluster.")

# Debian's control scripts are named postinst and prerm, whatever they are called here.
foreach(Script postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/python3-vistrel.${Script}
                 ${PROJECT_BINARY_DIR}/debian/python/${Script} COPYONLY)
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/python/postinst
    ${PROJECT_BINARY_DIR}/debian/python/prerm)

# Every package has the project's licence as its copyright file and a change log in Debian's
# form (the changes themselves are in CHANGELOG.md).
string(TIMESTAMP VISTREL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
               @ONLY)
foreach(Component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${Component} Upper)
  set(Package ${CPACK_DEBIAN_${Upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${Package}
          RENAME copyright COMPONENT ${Component} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${Package} COMPONENT ${Component}
          EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
