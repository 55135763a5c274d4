# The sources configured with CMAKE_SKIP_INSTALL_RULES=ON, as a project that installs by its own
# means configures them: no install rules (no cmake_install.cmake), no package configuration and
# package files, and no word from CMake that install rules were given all the same.
#   cmake -DSOURCE=... -DBUILD=... -DGENERATOR=... -DCC=... -DCXX=... [-DTOOLCHAIN=...]
#         [-DHTTPLIB_SOURCE=...] -P this
file(REMOVE_RECURSE ${BUILD})
set(options -DCMAKE_SKIP_INSTALL_RULES=ON -DBLOCKDUMP_DEVELOPER_MODE=OFF
            -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
if(TOOLCHAIN)
    list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(HTTPLIB_SOURCE)
    list(APPEND options -DBLOCKDUMP_HTTPLIB_SOURCE=${HTTPLIB_SOURCE})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G "${GENERATOR}" ${options}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the configure with CMAKE_SKIP_INSTALL_RULES=ON failed (${rc}):\n${err}")
endif()
set(faults)
if(err MATCHES "CMAKE_SKIP_INSTALL_RULES")
    list(APPEND faults "CMake says install rules were given:\n${err}")
endif()
file(GLOB_RECURSE scripts RELATIVE ${BUILD} ${BUILD}/cmake_install.cmake
     ${BUILD}/*/cmake_install.cmake)
if(scripts)
    list(JOIN scripts " " scripts)
    list(APPEND faults "install scripts were written: ${scripts}")
endif()
foreach(file blockdumpConfig.cmake blockdumpConfigVersion.cmake CPackConfig.cmake
             CPackSourceConfig.cmake)
    if(EXISTS ${BUILD}/${file})
        list(APPEND faults "${file} was written")
    endif()
endforeach()
if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "${text}")
endif()
message(STATUS "configured with CMAKE_SKIP_INSTALL_RULES=ON: no install rules, no packages")
