# CPack: `cpack -G DEB` on Linux gives blockdump_<version>_amd64.deb; on Windows `cpack` gives
# blockdump-<version>-win64.zip. Both hold what cmake/Install.cmake installs.
set(CPACK_PACKAGE_NAME blockdump)
set(CPACK_PACKAGE_VENDOR "The blockdump authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data logger block recordings as text, tables and plots")
# Lines under 80 characters, as Debian's control files want them.
set(description
    "blockdump prints a data logger's recording, a flat file of 512-byte blocks,"
    "as text: each block's header, calendar time, data words and the interval"
    "since the previous block. blocktool reports a recording's integrity, exports")
if(BLOCKDUMP_VIEW_BUILT)
    list(APPEND description
         "its blocks and samples as CSV, draws it as SVG, shows it in the browser"
         "(blocktool view) and captures new recordings over a serial port. blockgen"
         "writes synthetic recordings.")
else()
    list(APPEND description
         "its blocks and samples as CSV, draws it as SVG and captures new recordings"
         "over a serial port. blockgen writes synthetic recordings.")
endif()
if(BLOCKDUMP_PYTHON)
    list(APPEND description
         "The package also holds the serial link library (static, with its headers,"
         "a CMake package and a pkg-config file) and serial_monitor, a small terminal"
         "program built on it, and the Python package blockdump (import blockdump).")
else()
    list(APPEND description
         "The package also holds the serial link library (static, with its headers,"
         "a CMake package and a pkg-config file) and serial_monitor, a small terminal"
         "program built on it.")
    if(NOT WIN32)
        list(APPEND description
             "This build has no Python package (import blockdump): it was built with"
             "BLOCKDUMP_PYTHON=OFF.")
    endif()
endif()
if(NOT BLOCKDUMP_VIEW)
    list(APPEND description
         "This build of blocktool has no view subcommand (the browser viewer): it was"
         "built with BLOCKDUMP_VIEW=OFF.")
endif()
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION ${description})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_BLOCKDUMP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Values reach CPack's configuration files as written here: the regular expressions below and
# the description's line breaks need no second escaping.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\.git)
# What cpack checks before it makes a package: view is there unless left out on purpose.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
list(JOIN BLOCKDUMP_VIEW_MISSING " and " CPACK_BLOCKDUMP_VIEW_MISSING)
set(CPACK_BLOCKDUMP_VIEW_FETCH ${BLOCKDUMP_VIEW_FETCH})
set(CPACK_BLOCKDUMP_PYTHON_MISSING "${BLOCKDUMP_PYTHON_MISSING}")

set(BLOCKDUMP_PACKAGE_MAINTAINER "blockdump maintainers <maintainers@blockdump.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME blockdump-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # Staged through DESTDIR, so that install-time paths (the .pc's prefix) are /usr.
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BLOCKDUMP_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # view opens its page with xdg-open.
    if(BLOCKDUMP_VIEW_BUILT)
        set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
    endif()
    if(BLOCKDUMP_PYTHON)
        # pandas and dask are needed only by the functions that use them.
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
        set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
        # The modules' byte code is made on installation and removed before removal, as
        # Debian's Python packages do, so that `apt remove` leaves no __pycache__ behind.
        set(python_dir ${CPACK_PACKAGING_INSTALL_PREFIX}/${BLOCKDUMP_PYTHON_DIR}/blockdump)
        foreach(script postinst prerm)
            configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in
                           ${PROJECT_BINARY_DIR}/packaging/${script} @ONLY)
            list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/${script})
        endforeach()
        set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    endif()
    # Man pages and the changelog go in compressed, as Debian's policy asks; a source install
    # keeps them plain.
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebStage.cmake)
endif()

include(CPack)
