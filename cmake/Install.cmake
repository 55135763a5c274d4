# What `cmake --install` puts where. The programs and the serial link's library, headers,
# CMake package and pkg-config file; the man pages and documents.
include(CMakePackageConfigHelpers)

# blocktool joins once its directory is in the tree.
set(blockdump_programs)
foreach(program blockdump blocktool blockgen serial_monitor)
    if(TARGET ${program})
        list(APPEND blockdump_programs ${program})
    endif()
endforeach()
install(TARGETS ${blockdump_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The serial link as a CMake package (blockdump::serial) and for pkg-config.
install(TARGETS blockdump_serial EXPORT blockdumpTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public header and every header it includes; the listing header once it exists.
foreach(header SerialPort.h CommApi.h SerialPortList.h)
    if(EXISTS ${PROJECT_SOURCE_DIR}/src/serial/${header})
        install(FILES ${PROJECT_SOURCE_DIR}/src/serial/${header}
                DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/blockdump)
    endif()
endforeach()

set(blockdump_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/blockdump)
install(EXPORT blockdumpTargets NAMESPACE blockdump:: DESTINATION ${blockdump_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/blockdumpConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/blockdumpConfig.cmake
                              INSTALL_DESTINATION ${blockdump_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/blockdumpConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/blockdumpConfig.cmake
              ${PROJECT_BINARY_DIR}/blockdumpConfigVersion.cmake
        DESTINATION ${blockdump_cmake_dir})

# Paths relative to the .pc file itself, so the tree works wherever it is installed or unpacked.
set(blockdump_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_prefix_from_pcdir /base/${blockdump_pkgconfig_dir} /base)
string(REGEX REPLACE "/$" "" pc_prefix_from_pcdir "${pc_prefix_from_pcdir}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/blockdump-serial.pc.in
               ${PROJECT_BINARY_DIR}/blockdump-serial.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/blockdump-serial.pc DESTINATION ${blockdump_pkgconfig_dir})

# Man pages on the platforms that read them; the Windows tree gets the README at its top.
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
    foreach(program ${blockdump_programs})
        install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1
                DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                  ${PROJECT_SOURCE_DIR}/packaging/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
