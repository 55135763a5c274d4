# Fails when the library defines an external symbol at global scope other than SerialPort's
# members and the port listing: everything else belongs in a namespace of the project's.
#   cmake -DNM=nm -DLIBRARY=libserialport.a -P check_symbols.cmake
execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(global "")
set(seen 0)
foreach(line IN LISTS lines)
    # address, type letter, name; lower-case types other than u, v, w are local to their file.
    if(NOT line MATCHES "^[0-9a-f]* ([A-Za-z]) (.*)$")
        continue()
    endif()
    set(type ${CMAKE_MATCH_1})
    set(name "${CMAKE_MATCH_2}")
    if(type MATCHES "^[a-tx-z]$")
        continue()
    endif()
    math(EXPR seen "${seen} + 1")
    # Namespaced names, the compiler's own, and those the brief allows.
    if(name MATCHES "^(comm|std|__gnu_cxx|__cxxabiv1)::" OR name MATCHES "^(DW\\.ref\\.|__)"
       OR name MATCHES "^(typeinfo|typeinfo name|vtable|guard variable) for (std|comm)::"
       OR name MATCHES "^SerialPort(Info)?::" OR name MATCHES "^listSerialPorts\\(")
        continue()
    endif()
    list(APPEND global "${type} ${name}")
endforeach()
if(seen EQUAL 0)
    message(FATAL_ERROR "no external symbols read from ${LIBRARY}: the check saw nothing")
endif()
if(global)
    list(JOIN global "\n  " shown)
    message(FATAL_ERROR "global symbols defined by ${LIBRARY}:\n  ${shown}")
endif()
message(STATUS "${seen} external symbols, none of them global but the allowed ones")
