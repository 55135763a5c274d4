# Fails when the library defines an external symbol at global scope other than SerialPort's
# members and the port listing: everything else belongs in a namespace of the project's. The
# mangled names are read, since their scope shows there whatever the return type or template.
#   cmake -DNM=nm -DLIBRARY=libblockdump-serial.a -P check_symbols.cmake
execute_process(COMMAND ${NM} --defined-only ${LIBRARY} OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
# A special name (vtable, typeinfo, guard variable, thread-local wrapper, a function's static)
# is checked by the name it is for; then an optional nested-name start with its qualifiers.
set(scope "^_Z(Z|T[VIST]|GV|TH|TW)?(N[KVrRO]*)?")
set(allowed "(S[tabsiod]|4comm|9__gnu_cxx|10__cxxabiv1|10SerialPort|14SerialPortInfo|15listSerialPorts)")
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
    # The standard's placement new and delete are inline and may be emitted; the compiler's
    # own names start with two underscores or a dot.
    if(name MATCHES "${scope}${allowed}" OR name MATCHES "^_Z(nw|na|dl|da)"
       OR name MATCHES "^(__|DW\\.ref\\.|\\.)")
        continue()
    endif()
    list(APPEND global "${type} ${name}")
endforeach()
if(seen EQUAL 0)
    message(FATAL_ERROR "no external symbols read from ${LIBRARY}: the check saw nothing")
endif()
if(global)
    list(JOIN global "\n  " shown)
    message(FATAL_ERROR "global symbols defined by ${LIBRARY} (c++filt names them):\n  ${shown}")
endif()
message(STATUS "${seen} external symbols, none of them global but the allowed ones")
