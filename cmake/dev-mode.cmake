# The project's own build: its test suites, benchmarks and fuzz targets, its warning set and
# sanitizers. Included only in developer mode (BLOCKDUMP_DEVELOPER_MODE, on when this tree is the
# top-level project), so a project that adds this tree with add_subdirectory gets the programs
# and libraries built with its own settings, and needs neither GoogleTest nor Google Benchmark.
option(BLOCKDUMP_WERROR "Treat compiler warnings as errors" OFF)
option(BLOCKDUMP_TESTS "Build the test suites" ON)
option(BLOCKDUMP_BENCH "Build the benchmarks (needs Google Benchmark)" OFF)
option(BLOCKDUMP_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(BLOCKDUMP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(MSVC)
    # The static runtime, for self-contained programs; GoogleTest on the same.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    set(gtest_force_shared_crt OFF CACHE BOOL "GoogleTest on the same static runtime" FORCE)
    target_compile_options(blockdump_warnings INTERFACE /W4 /permissive-
                           $<$<BOOL:${BLOCKDUMP_WERROR}>:/WX>)
else()
    target_compile_options(blockdump_warnings INTERFACE -Wall -Wextra -Wpedantic
                           $<$<BOOL:${BLOCKDUMP_WERROR}>:-Werror>)
endif()

# The fuzz build runs under the same sanitizers, with coverage for libFuzzer on top; the fuzz
# targets themselves link -fsanitize=fuzzer.
if(BLOCKDUMP_SANITIZE OR BLOCKDUMP_FUZZ)
    add_compile_options(-fsanitize=$<$<BOOL:${BLOCKDUMP_FUZZ}>:fuzzer-no-link,>address,undefined
                        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
