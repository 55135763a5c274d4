# The Python package (`import blockdump`) for Debian's system Python, when its development
# packages are there (scripts/install-deps): pybind11-dev, python3-dev, python3-numpy. Not in
# the Windows or fuzz builds. Sets BLOCKDUMP_PYTHON, and BLOCKDUMP_PYTHON_MISSING to what is
# missing where the package could be built here but is not for want of it.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT BLOCKDUMP_FUZZ)
    if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
        set(Python3_EXECUTABLE /usr/bin/python3)
    endif()
    # The wheel's build needs no numpy: the extension reaches numpy through pybind11 at run
    # time, so one build works with numpy 1.x and 2.x. The CMake route checks it is there.
    if(SKBUILD)
        find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
    else()
        find_package(Python3 COMPONENTS Interpreter Development.Module NumPy QUIET)
    endif()
    if(Python3_FOUND)
        find_package(pybind11 CONFIG QUIET)
    endif()
endif()
# Not empty when the package could be built here but is not for want of those: cpack then
# refuses to make a package, as it does without view (cmake/CPackProject.cmake).
set(BLOCKDUMP_PYTHON_MISSING "")
if(Python3_FOUND AND pybind11_FOUND)
    option(BLOCKDUMP_PYTHON "Build the Python package (import blockdump); OFF leaves it out on purpose (the packages say so)" ON)
elseif(DEFINED CACHE{BLOCKDUMP_PYTHON} AND NOT BLOCKDUMP_PYTHON)
    message(STATUS "blockdump: the Python package: left out (BLOCKDUMP_PYTHON=OFF); the "
                   "package description says so")
else()
    if(BLOCKDUMP_PYTHON)
        message(FATAL_ERROR "BLOCKDUMP_PYTHON is ON, but the package needs a native build "
                            "without BLOCKDUMP_FUZZ, and pybind11-dev, python3-dev and "
                            "python3-numpy for ${Python3_EXECUTABLE}")
    endif()
    set(BLOCKDUMP_PYTHON OFF)
    if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT BLOCKDUMP_FUZZ)
        set(BLOCKDUMP_PYTHON_MISSING "pybind11-dev python3-dev python3-numpy")
        string(CONCAT text "blockdump: the Python package is left out: it needs "
               "${BLOCKDUMP_PYTHON_MISSING} (sudo apt-get install them; scripts/install-deps "
               "does). Configure again afterwards and it is built. Until then cpack refuses to "
               "make a package; -DBLOCKDUMP_PYTHON=OFF leaves it out on purpose.")
        # A project that adds this tree gets a note, not a warning of ours.
        if(PROJECT_IS_TOP_LEVEL AND BLOCKDUMP_PROGRAMS)
            message(WARNING "${text}")
        else()
            message(STATUS "${text}")
        endif()
    endif()
endif()
