# Read by cpack before it makes any package (CPACK_PROJECT_CONFIG_FILE).
# A package without `blocktool view` is made only when the builder left it out on purpose
# (BLOCKDUMP_VIEW=OFF, which the man page and the description then say): a build folder that
# did not find cpp-httplib or uPlot is refused, so that no package is made by mistake.
if(CPACK_BLOCKDUMP_VIEW_MISSING)
    message(FATAL_ERROR
            "blocktool was built without view: it needs ${CPACK_BLOCKDUMP_VIEW_MISSING}. Run "
            "${CPACK_BLOCKDUMP_VIEW_FETCH}, configure and build again, then cpack; or "
            "configure with -DBLOCKDUMP_VIEW=OFF to package blocktool without view on purpose.")
endif()
# The same for the Python package: made without it only when left out on purpose
# (BLOCKDUMP_PYTHON=OFF, which the description then says).
if(CPACK_BLOCKDUMP_PYTHON_MISSING)
    message(FATAL_ERROR
            "blockdump was built without its Python package: it needs "
            "${CPACK_BLOCKDUMP_PYTHON_MISSING}. Install them (sudo apt-get install "
            "${CPACK_BLOCKDUMP_PYTHON_MISSING}), configure and build again, then cpack; or "
            "configure with -DBLOCKDUMP_PYTHON=OFF to package blockdump without it on purpose.")
endif()
# The install rules see this: the removal script and manifest of `cmake --install` stay out of
# packages (cmake/InstallManifest.cmake).
set(ENV{BLOCKDUMP_CPACK} "${CPACK_GENERATOR}")
