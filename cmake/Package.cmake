# CPack: `cpack -G DEB` on Linux gives blockdump_<version>_amd64.deb; on Windows `cpack` gives
# blockdump-<version>-win64.zip. Both hold what cmake/Install.cmake installs.
set(CPACK_PACKAGE_NAME blockdump)
set(CPACK_PACKAGE_VENDOR "The blockdump authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data logger block recordings as text, tables and plots")
# Lines under 80 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "blockdump prints a data logger's recording, a flat file of 512-byte blocks,"
       "as text: each block's header, calendar time, data words and the interval"
       "since the previous block. blocktool reports a recording's integrity, exports"
       "its blocks and samples as CSV, draws it as SVG and captures new recordings"
       "over a serial port. blockgen writes synthetic recordings."
       "The package also holds the serial link library (static, with its headers,"
       "a CMake package and a pkg-config file) and serial_monitor, a small terminal"
       "program built on it, and the Python package blockdump (import blockdump).")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_BLOCKDUMP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Values reach CPack's configuration files as written here: the regular expressions below and
# the description's line breaks need no second escaping.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\.git)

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
    if(BLOCKDUMP_PYTHON)
        # pandas and dask are needed only by the functions that use them.
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
        set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-dask, python3-distributed")
    endif()
    # Man pages and the changelog go in compressed, as Debian's policy asks; a source install
    # keeps them plain.
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebStage.cmake)
endif()

include(CPack)
