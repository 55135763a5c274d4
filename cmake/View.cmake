# blocktool view needs cpp-httplib and uPlot (npm, see package.json). cpp-httplib is taken as its
# single header, from Debian's source package (scripts/install-deps unpacks it into
# build/deps/cpp-httplib): Debian's binary package is a shared library that brings TLS, zlib and
# brotli into every blocktool run (twice its start-up time and memory). Failing that, a native
# build takes the binary package (libcpp-httplib-dev). Both are looked for at every configure and
# nothing found or missing is cached, so a build folder configured before scripts/install-deps
# gets the viewer at its next configure. Sets BLOCKDUMP_VIEW_BUILT, and BLOCKDUMP_VIEW_MISSING to
# what is missing.
option(BLOCKDUMP_VIEW "Build blocktool view; OFF leaves it out on purpose (the packages say so)" ON)
set(BLOCKDUMP_HTTPLIB_SOURCE "" CACHE PATH
    "A folder holding cpp-httplib's single-header httplib.h (empty: build/deps/cpp-httplib, then the system's libcpp-httplib-dev)")
set(BLOCKDUMP_UPLOT_DIR ${PROJECT_SOURCE_DIR}/node_modules/uplot/dist CACHE PATH
    "uPlot's dist folder, for blocktool view")
# What fetches the viewer's libraries, for the messages of a build without them.
if(CMAKE_CROSSCOMPILING)
    set(BLOCKDUMP_VIEW_FETCH "scripts/install-deps --windows")
else()
    set(BLOCKDUMP_VIEW_FETCH "scripts/install-deps --view")
endif()
set(BLOCKDUMP_VIEW_BUILT OFF)
set(BLOCKDUMP_VIEW_MISSING "")  # what is missing, for the messages; empty when built or OFF
set(BLOCKDUMP_HTTPLIB_HEADER_DIR "")  # the folder of httplib.h, when the header is used
if(BLOCKDUMP_VIEW)
    set(httplib_found FALSE)
    if(BLOCKDUMP_HTTPLIB_SOURCE)
        set(httplib_where "${BLOCKDUMP_HTTPLIB_SOURCE}/httplib.h (BLOCKDUMP_HTTPLIB_SOURCE)")
        if(EXISTS ${BLOCKDUMP_HTTPLIB_SOURCE}/httplib.h)
            set(BLOCKDUMP_HTTPLIB_HEADER_DIR ${BLOCKDUMP_HTTPLIB_SOURCE})
        endif()
    else()
        set(httplib_where "build/deps/cpp-httplib/httplib.h")
        if(EXISTS ${PROJECT_SOURCE_DIR}/build/deps/cpp-httplib/httplib.h)
            set(BLOCKDUMP_HTTPLIB_HEADER_DIR ${PROJECT_SOURCE_DIR}/build/deps/cpp-httplib)
        elseif(NOT CMAKE_CROSSCOMPILING)
            # pkg-config would find the build machine's library in a cross build: native builds
            # only. FindPkgConfig keeps a success in the cache and skips the next look; asking
            # again each time sees a library removed since.
            string(APPEND httplib_where " nor libcpp-httplib-dev")
            find_package(PkgConfig QUIET)
            if(PkgConfig_FOUND)
                unset(__pkg_config_checked_HTTPLIB CACHE)
                pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
                set(httplib_found ${HTTPLIB_FOUND})
            endif()
        endif()
    endif()
    if(BLOCKDUMP_HTTPLIB_HEADER_DIR)
        set(httplib_found TRUE)
    endif()
    if(NOT httplib_found)
        list(APPEND BLOCKDUMP_VIEW_MISSING "cpp-httplib (no ${httplib_where})")
    endif()
    if(NOT EXISTS ${BLOCKDUMP_UPLOT_DIR}/uPlot.iife.min.js)
        list(APPEND BLOCKDUMP_VIEW_MISSING
             "uPlot (no ${BLOCKDUMP_UPLOT_DIR}/uPlot.iife.min.js; 'npm ci' installs it)")
    endif()
    if(NOT BLOCKDUMP_VIEW_MISSING)
        set(BLOCKDUMP_VIEW_BUILT ON)
    endif()
endif()
if(BLOCKDUMP_VIEW_BUILT)
    message(STATUS "blocktool view: built")
elseif(NOT BLOCKDUMP_PROGRAMS)
    message(STATUS "blockdump: BLOCKDUMP_PROGRAMS=OFF: only the Python package's extension and "
                   "the libraries it links are built")
elseif(NOT BLOCKDUMP_VIEW)
    message(STATUS "blocktool view: left out (BLOCKDUMP_VIEW=OFF); the man page and the "
                   "package description say so")
else()
    list(JOIN BLOCKDUMP_VIEW_MISSING " and " missing)
    string(CONCAT text "blocktool view: not built: it needs ${missing}. "
           "${BLOCKDUMP_VIEW_FETCH} fetches "
           "what is missing; configure again afterwards and view is built. Until then cpack "
           "refuses to make a package; -DBLOCKDUMP_VIEW=OFF leaves view out on purpose.")
    # A project that adds this tree gets a note, not a warning of ours.
    if(PROJECT_IS_TOP_LEVEL)
        message(WARNING "${text}")
    else()
        message(STATUS "${text}")
    endif()
endif()
