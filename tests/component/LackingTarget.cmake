# Runs the mirror tests on TARGET as a processor without it would: every one must skip, saying
# why, and the program must succeed.
execute_process(COMMAND ${PROGRAM} --lacking=${TARGET} --vector-target=${TARGET}
                        --gtest_filter=*Mirror*
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
message("${Output}")
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the tests of a target the processor lacks failed (exit ${Result})")
endif()
if(NOT Output MATCHES "vector target ${TARGET} is not offered by the processor")
  message(FATAL_ERROR "the reason for skipping is not given")
endif()
if(NOT Output MATCHES "^\\[  SKIPPED \\]" OR Output MATCHES "\\[ RUN      \\]")
  message(FATAL_ERROR "the tests ran instead of skipping")
endif()
