# Runs MakeGallery into an empty folder and compares what it writes with the committed page and
# pictures in docs/: no file differs, none is missing and none is left over.
# Expects -DTOOL, -DSOURCE_DIR (the top of the source tree) and -DWORK_DIR.
set(Again "make them again with: cmake --build --preset default --target MakeGallery && "
          "build/default/tools/MakeGallery demo docs")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(COMMAND "${TOOL}" "${SOURCE_DIR}/demo" "${WORK_DIR}" RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "MakeGallery failed: ${Result}")
endif()

file(GLOB Made RELATIVE "${WORK_DIR}" "${WORK_DIR}/gallery/*")
file(GLOB Committed RELATIVE "${SOURCE_DIR}/docs" "${SOURCE_DIR}/docs/gallery/*")
list(SORT Made)
list(SORT Committed)
if(NOT Made STREQUAL Committed)
  set(Missing ${Made})
  list(REMOVE_ITEM Missing ${Committed})
  set(Extra ${Committed})
  list(REMOVE_ITEM Extra ${Made})
  message(FATAL_ERROR "docs/gallery lacks [${Missing}] and has [${Extra}] besides; ${Again}")
endif()

set(Differ)
foreach(Name gallery.md ${Made})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${Name}"
                          "${SOURCE_DIR}/docs/${Name}" RESULT_VARIABLE Differs)
  if(NOT Differs EQUAL 0)
    list(APPEND Differ ${Name})
  endif()
endforeach()
if(Differ)
  message(FATAL_ERROR "these differ from what the code makes today: [${Differ}]; ${Again}, "
                      "or find what made the output change")
endif()
