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
# Its headers are the target's PUBLIC_HEADER list (src/serial/CMakeLists.txt).
install(TARGETS blockdump_serial EXPORT blockdumpTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/blockdump
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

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

# The .pc names its prefix. Where the tree is installed is known only at install time
# (`cmake --install --prefix`, or CPack's /usr); a Windows tree is unpacked anywhere, so there
# the prefix is found from the .pc file's own place.
set(blockdump_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(blockdump_pc ${PROJECT_BINARY_DIR}/blockdump-serial.pc)
if(WIN32)
    file(RELATIVE_PATH pc_prefix /base/${blockdump_pkgconfig_dir} /base)
    string(REGEX REPLACE "/$" "" pc_prefix "\${pcfiledir}/${pc_prefix}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/blockdump-serial.pc.in ${blockdump_pc} @ONLY)
else()
    install(CODE "
        set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
        set(PROJECT_VERSION ${PROJECT_VERSION})
        set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
        set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
        configure_file(${PROJECT_SOURCE_DIR}/cmake/blockdump-serial.pc.in ${blockdump_pc} @ONLY)")
endif()
install(FILES ${blockdump_pc} DESTINATION ${blockdump_pkgconfig_dir})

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
