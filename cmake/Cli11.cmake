# CLI11 (header-only) as the interface target blockdump_cli11, for every program with a command
# line. A cross build takes the host's copy through a folder that holds nothing else, so the
# host's other headers stay out of its include path.
include_guard(GLOBAL)

find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(BLOCKDUMP_CLI11_DIR ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${BLOCKDUMP_CLI11_DIR})
file(CREATE_LINK ${CLI11_INCLUDE_DIR}/CLI ${BLOCKDUMP_CLI11_DIR}/CLI SYMBOLIC)

add_library(blockdump_cli11 INTERFACE)
target_include_directories(blockdump_cli11 SYSTEM INTERFACE ${BLOCKDUMP_CLI11_DIR})
