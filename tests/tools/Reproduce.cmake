# Runs MakePictures into an empty folder, with a copy of the committed main layout, and
# compares every file it writes with the committed one.
# Expects -DTOOL, -DSOURCE_DIR (the demo folder) and -DWORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/MainUnit.layout" DESTINATION "${WORK_DIR}")

execute_process(COMMAND "${TOOL}" "${WORK_DIR}" RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "MakePictures failed: ${Result}")
endif()

foreach(Name Picture1.bmp Picture2.bmp vistrel.ico MainUnit.layout)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${Name}"
                          "${SOURCE_DIR}/${Name}" RESULT_VARIABLE Differs)
  if(NOT Differs EQUAL 0)
    message(FATAL_ERROR "${Name} differs from the committed file; run MakePictures on demo/ "
                        "and commit the result, or find what made the output change")
  endif()
endforeach()
