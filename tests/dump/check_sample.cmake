# EMULATOR, when set, runs the generator (a cross-built one under Wine).
# The bundled sample must be what the generator writes, so it can be made again.
# blockgen keeps an existing file: the one of an earlier run goes first.
file(REMOVE ${OUT})
execute_process(COMMAND ${EMULATOR} ${BLOCKGEN} ${OUT} --blocks 4 --count 12 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "blockgen failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SAMPLE} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
    message(FATAL_ERROR "${SAMPLE} differs from: blockgen analog08.bin --blocks 4 --count 12")
endif()
