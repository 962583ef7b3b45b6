include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vistrel_platform vistrel_component EXPORT VistrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel)
install(DIRECTORY platform/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel/platform
        FILES_MATCHING PATTERN "*.h" PATTERN "qt" EXCLUDE)
install(DIRECTORY component/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vistrel/component
        FILES_MATCHING PATTERN "*.h")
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
