include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers a user includes: the component's public header and the platform units it
# builds on (SysUtils with Extended80, Classes, Graphics, Controls), with Dib for buffers in the same
# layout. The codecs behind TBitmap and the reader of window layouts stay inside.
target_sources(vistrel_platform PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
               FILES platform/SysUtils.h platform/Extended80.h platform/Classes.h platform/Graphics.h platform/PictureMetadata.h
                     platform/Controls.h platform/Dib.h)
install(TARGETS vistrel_platform vistrel_component EXPORT VistrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel)
install(EXPORT VistrelTargets NAMESPACE Vistrel::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)

configure_package_config_file(cmake/VistrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VistrelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VistrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VistrelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VistrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)
