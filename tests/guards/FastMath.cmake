# Compiles FILE (syntax only) once as the build does and once with FLAGS added: the first must
# pass, the second must fail with the guard's message, which names the option.
# cmake -DCXX=... -DSOURCE_DIR=... -DFILE=... "-DFLAGS=..." -DEXPECT=regex -P FastMath.cmake
separate_arguments(Flags UNIX_COMMAND "${FLAGS}")
set(Command ${CXX} -std=c++20 -fsyntax-only -DHWY_WANT_AVX3_DL -I${SOURCE_DIR} ${SOURCE_DIR}/${FILE})
execute_process(COMMAND ${Command} RESULT_VARIABLE Plain ERROR_VARIABLE PlainLog)
if(NOT Plain EQUAL 0)
  message(FATAL_ERROR "${FILE} does not compile even without ${FLAGS}:\n${PlainLog}")
endif()
execute_process(COMMAND ${Command} ${Flags} RESULT_VARIABLE Result ERROR_VARIABLE Log)
if(Result EQUAL 0)
  message(FATAL_ERROR "${FILE} compiled with ${FLAGS}")
endif()
if(NOT Log MATCHES "#error \"exact arithmetic: [^\n]*${EXPECT}")
  message(FATAL_ERROR "${FILE} failed with ${FLAGS}, but not by the guard:\n${Log}")
endif()
