# Run by CPack on each package's files before they are packed: Debian keeps manual pages and
# change logs compressed, at the highest level and without a time stamp.
file(GLOB_RECURSE Pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.[1-9]
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog)
list(FILTER Pages INCLUDE REGEX "/usr/share/(man/man[1-9]/[^/]+|doc/[^/]+/changelog)$")
foreach(Page IN LISTS Pages)
  execute_process(COMMAND gzip -9nf ${Page} RESULT_VARIABLE Rc)
  if(Rc)
    message(FATAL_ERROR "cannot compress ${Page}")
  endif()
endforeach()
