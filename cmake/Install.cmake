# What `cmake --install` puts where. The programs and the serial link's library, headers,
# CMake package and pkg-config file; the man pages and documents.
include(CMakePackageConfigHelpers)

# blocktool's page for a build without the viewer: `view` and `capture --view` say so.
function(blockdump_page_without_view source output)
    if(BLOCKDUMP_VIEW)
        set(why "cpp-httplib or uPlot was not found when it was built")
    else()
        set(why "it was built with BLOCKDUMP_VIEW=OFF")
    endif()
    file(READ ${source} text)
    foreach(anchor ".It Cm view Op Ar file ...\n" ".It Fl -view\n")
        string(FIND "${text}" "${anchor}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${source} has no line '${anchor}' to mark view's absence at")
        endif()
    endforeach()
    string(REPLACE ".It Cm view Op Ar file ...\n"
           ".It Cm view Op Ar file ...\n.Sy Not in this build :\nthis\n.Nm\nhas no viewer\n.Pq ${why} ;\n.Cm view\nand\n.Cm capture Fl -view\nend with a usage error\n.Pq status 2 .\n.Pp\n"
           text "${text}")
    string(REPLACE ".It Fl -view\n" ".It Fl -view\n.Sy Not in this build\n.Pq see Cm view .\n"
           text "${text}")
    file(GENERATE OUTPUT ${output} CONTENT "${text}")
endfunction()

# The programs a user runs, each with its man page; tests/package checks the same list.
set(blockdump_programs blockdump blocktool blockgen serial_monitor)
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
# (`cmake --install --prefix`, or CPack's /usr), so it is written then, straight into the
# installed tree: nothing of an install (a `sudo` one included) is left in the build folder but
# CMake's own install_manifest.txt. A Windows tree is unpacked anywhere, so there the prefix is
# found from the .pc file's own place.
set(blockdump_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(WIN32)
    set(blockdump_pc ${PROJECT_BINARY_DIR}/blockdump-serial.pc)
    file(RELATIVE_PATH pc_prefix /base/${blockdump_pkgconfig_dir} /base)
    string(REGEX REPLACE "/$" "" pc_prefix "\${pcfiledir}/${pc_prefix}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/blockdump-serial.pc.in ${blockdump_pc} @ONLY)
    install(FILES ${blockdump_pc} DESTINATION ${blockdump_pkgconfig_dir})
else()
    install(CODE "
        set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
        set(PROJECT_VERSION ${PROJECT_VERSION})
        set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
        set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
        set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${blockdump_pkgconfig_dir}/blockdump-serial.pc\")
        message(STATUS \"Installing: \${pc}\")
        configure_file(${PROJECT_SOURCE_DIR}/cmake/blockdump-serial.pc.in \${pc} @ONLY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES
             \"\${CMAKE_INSTALL_PREFIX}/${blockdump_pkgconfig_dir}/blockdump-serial.pc\")")
endif()

# Man pages on the platforms that read them; the Windows tree gets the README at its top.
# Elsewhere the README sits in the documentation folder with what its links point at (docs/,
# the changelog) and what its examples run on (the sample recording, the link's example
# program), so it reads the same there as in the sources.
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
else()
    foreach(program ${blockdump_programs})
        set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
        if(program STREQUAL "blocktool" AND NOT BLOCKDUMP_VIEW_BUILT)
            set(page ${PROJECT_BINARY_DIR}/man/blocktool.1)
            blockdump_page_without_view(${PROJECT_SOURCE_DIR}/man/blocktool.1 ${page})
        endif()
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                  ${PROJECT_SOURCE_DIR}/packaging/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/samples/analog08.bin
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/hello_port
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# Last of the install rules, so that every file is installed before: the manifest of this
# install and the script that removes what it lists (cmake/InstallManifest.cmake).
if(NOT WIN32)
    install(CODE "set(blockdump_uninstall ${PROJECT_SOURCE_DIR}/packaging/uninstall)
                  set(blockdump_data_dir ${CMAKE_INSTALL_DATADIR}/blockdump)")
    install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallManifest.cmake)
endif()
