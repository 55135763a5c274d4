# The C and C++ libraries the tree compiles in. Each is one blockdump_library() entry, looked for
# in this order, the first place that has it winning:
#   1. its sources in build/deps/NAME (or BLOCKDUMP_<NAME>_SOURCE), as scripts/install-deps
#      unpacks them from Debian's source packages and as the sdist carries them;
#   2. a CMake package (find_package CONFIG): the system's, or one that a PyPI package carries
#      when pyproject.toml names it as a build requirement (scikit-build-core puts pip's build
#      environment on CMAKE_PREFIX_PATH);
#   3. in the pip build only (BLOCKDUMP_PROGRAMS=OFF), a stand-in of the package's own, where the
#      entry has one and BLOCKDUMP_PIP_STAND_INS is ON.
# Found, the entry's TARGET links it. Missing, the programs' build goes on without it where the
# entry says what it then lacks (WITHOUT), and stops otherwise; the pip build stops, and
# blockdump_libraries_check() gives one message for all that are missing, naming the route that
# needs neither root nor apt: the sdist, which carries them all (scripts/make-sdist makes it).
#
#   blockdump_library(NAME PURPOSE TEXT TARGET TARGET
#       [FILES FILE...]        the files of build/deps/NAME it needs, every one of them there
#       [SOURCES FILE...]      of those, the ones compiled (none: a header-only library)
#       [INCLUDE DIR]          the folder of its headers below build/deps/NAME (default: itself)
#       [DEFINITIONS DEF...]   compile definitions for it and its users
#       [PACKAGE NAME PACKAGE_TARGET TARGET [PACKAGE_COMPONENTS C...]]  the CMake package,
#                              the target of it that is wanted, the components to ask for
#       [STAND_IN TARGET]      the pip build's stand-in, a target defined before the entry
#       [WITHOUT TEXT])        what the programs lack without it; absent: they need it
# Sets BLOCKDUMP_<NAME>_FROM to where it was found (the folder, the package or the stand-in),
# empty when it was not.

option(BLOCKDUMP_PIP_STAND_INS
       "Let the pip build use the package's stand-ins (numpy's FFT) for missing libraries" ON)
set(BLOCKDUMP_LIBRARIES_MISSING "")

function(blockdump_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PURPOSE;TARGET;INCLUDE;PACKAGE;PACKAGE_TARGET;STAND_IN;WITHOUT"
                          "FILES;SOURCES;DEFINITIONS;PACKAGE_COMPONENTS")
    string(TOUPPER ${name} upper)
    set(BLOCKDUMP_${upper}_SOURCE ${PROJECT_SOURCE_DIR}/build/deps/${name} CACHE PATH
        "A folder holding ${name}'s sources (${arg_FILES})")
    set(dir ${BLOCKDUMP_${upper}_SOURCE})
    set(whole TRUE)
    foreach(file IN LISTS arg_FILES)
        if(NOT EXISTS ${dir}/${file})
            set(whole FALSE)
        endif()
    endforeach()
    set(from "")
    if(arg_FILES AND whole)
        set(from ${dir})
        set(said "${name} from ${dir}")
        if(arg_SOURCES)
            list(TRANSFORM arg_SOURCES PREPEND ${dir}/)
            add_library(${arg_TARGET} STATIC ${arg_SOURCES})
            set(scope PUBLIC)
            set_target_properties(${arg_TARGET} PROPERTIES POSITION_INDEPENDENT_CODE ON)
            if(NOT WIN32)
                target_link_libraries(${arg_TARGET} PRIVATE m)
            endif()
        else()
            add_library(${arg_TARGET} INTERFACE)
            set(scope INTERFACE)
        endif()
        # SYSTEM keeps its own warnings out of -Werror.
        target_include_directories(${arg_TARGET} SYSTEM ${scope} ${dir}/${arg_INCLUDE})
        target_compile_definitions(${arg_TARGET} ${scope} ${arg_DEFINITIONS})
    endif()
    if(NOT from AND arg_PACKAGE AND NOT CMAKE_CROSSCOMPILING)
        find_package(${arg_PACKAGE} CONFIG QUIET COMPONENTS ${arg_PACKAGE_COMPONENTS})
        if(TARGET ${arg_PACKAGE_TARGET})
            set(from "the CMake package ${arg_PACKAGE}")
            set(said "${name} from the CMake package ${arg_PACKAGE} in ${${arg_PACKAGE}_DIR}")
            add_library(${arg_TARGET} INTERFACE)
            target_link_libraries(${arg_TARGET} INTERFACE ${arg_PACKAGE_TARGET})
        endif()
    endif()
    if(NOT from AND arg_STAND_IN AND NOT BLOCKDUMP_PROGRAMS AND BLOCKDUMP_PIP_STAND_INS)
        set(from ${arg_STAND_IN})
        set(said "no ${name} found: the pip build's stand-in ${arg_STAND_IN} serves it")
        add_library(${arg_TARGET} INTERFACE)
        target_link_libraries(${arg_TARGET} INTERFACE ${arg_STAND_IN})
    endif()
    set(BLOCKDUMP_${upper}_FROM "${from}" PARENT_SCOPE)
    if(from)
        message(STATUS "blockdump: ${arg_PURPOSE}: ${said}")
        return()
    endif()

    set(where "no ${name} in ${dir} (scripts/install-deps --view puts it there)")
    if(arg_PACKAGE)
        string(APPEND where " nor the CMake package ${arg_PACKAGE} with ${arg_PACKAGE_TARGET}")
    endif()
    if(arg_STAND_IN AND NOT BLOCKDUMP_PROGRAMS)
        string(APPEND where ", and BLOCKDUMP_PIP_STAND_INS=OFF turns ${arg_STAND_IN} off")
    endif()
    if(NOT BLOCKDUMP_PROGRAMS OR NOT arg_WITHOUT)
        set(BLOCKDUMP_LIBRARIES_MISSING ${BLOCKDUMP_LIBRARIES_MISSING}
            "${name} for ${arg_PURPOSE}: ${where}" PARENT_SCOPE)
        return()
    endif()
    string(CONCAT text "blockdump: ${where}: ${arg_WITHOUT} (configure again once it is there)")
    # A project that adds this tree gets a note, not a warning of ours.
    if(PROJECT_IS_TOP_LEVEL)
        message(WARNING "${text}")
    else()
        message(STATUS "${text}")
    endif()
endfunction()

# One stop for every library that is missing, after the entries.
function(blockdump_libraries_check)
    if(NOT BLOCKDUMP_LIBRARIES_MISSING)
        return()
    endif()
    list(JOIN BLOCKDUMP_LIBRARIES_MISSING "; " missing)
    if(BLOCKDUMP_PROGRAMS)
        message(FATAL_ERROR "blockdump: the build needs ${missing}.")
    endif()
    message(FATAL_ERROR
            "blockdump: the Python package's build needs ${missing}. Without root or apt, "
            "install the sdist instead, which carries them: `pip install "
            "blockdump-${PROJECT_VERSION}.tar.gz` needs pip and a C++20 compiler alone "
            "(`scripts/make-sdist` makes it from a clone where scripts/install-deps --view ran).")
endfunction()

# The entries, after the stand-ins they name.

# The pip build's FFT where KissFFT is missing: numpy's, which the package depends on.
if(BLOCKDUMP_PYTHON AND NOT BLOCKDUMP_PROGRAMS)
    # Built only where the entry below links it.
    add_library(blockdump_numpy_fft STATIC EXCLUDE_FROM_ALL
                ${PROJECT_SOURCE_DIR}/src/python/numpy_fft/NumpyFft.cpp)
    target_include_directories(blockdump_numpy_fft
                               PUBLIC ${PROJECT_SOURCE_DIR}/src/python/numpy_fft)
    target_link_libraries(blockdump_numpy_fft PRIVATE pybind11::pybind11 blockdump_warnings)
    set_target_properties(blockdump_numpy_fft PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
# The spectrum's FFT: KissFFT (BSD) in double precision, compiled with the tree from Debian's
# source package. Without it the programs build and the spectrum answers that it is missing.
blockdump_library(kissfft PURPOSE "the spectrum's FFT" TARGET blockdump_kissfft
    FILES kiss_fftr.c kiss_fft.c kiss_fft.h kiss_fftr.h _kiss_fft_guts.h kiss_fft_log.h
    SOURCES kiss_fft.c kiss_fftr.c DEFINITIONS kiss_fft_scalar=double
    PACKAGE kissfft PACKAGE_COMPONENTS SHARED PACKAGE_TARGET kissfft::kissfft-double
    STAND_IN blockdump_numpy_fft
    WITHOUT "the spectrum answers that it is missing")
# The recordings' descriptions (RUN.toml): toml++ (MIT), header-only from Debian's source package
# as the sdist carries it, else the system's (libtomlplusplus-dev).
blockdump_library(tomlplusplus PURPOSE "the recordings' descriptions" TARGET blockdump_toml
    FILES include/toml++/toml.h LICENSE INCLUDE include DEFINITIONS TOML_HEADER_ONLY=1
    PACKAGE tomlplusplus PACKAGE_TARGET tomlplusplus::tomlplusplus)
# The notes files' JSON (src/recording/Notes.cpp): nlohmann-json's headers, from Debian's source
# package (the Windows tree, the sdist) or its CMake package (nlohmann-json3-dev).
blockdump_library(nlohmann-json3 PURPOSE "the notes' JSON" TARGET blockdump_json
    FILES include/nlohmann/json.hpp INCLUDE include
    PACKAGE nlohmann_json PACKAGE_TARGET nlohmann_json::nlohmann_json)
blockdump_libraries_check()
