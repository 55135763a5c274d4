# Builds the consumer with nothing but a compiler and what pkg-config says of the installed link:
#   cmake -DPREFIX=... -DCXX=... -DSOURCE=main.cpp -DOUT=... [-DEXTRA_FLAGS=...] -P this
find_program(PKG_CONFIG NAMES pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs blockdump-serial
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config --cflags --libs blockdump-serial failed: ${rc}")
endif()
message(STATUS "pkg-config: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
execute_process(COMMAND ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror ${extra} ${SOURCE}
                        -o ${OUT} ${flags}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compiling ${SOURCE} with the pkg-config flags failed: ${rc}")
endif()
