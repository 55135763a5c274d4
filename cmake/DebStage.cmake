# Run by CPack on the staged tree before it makes the .deb: the man pages compressed, and the
# changelog a native Debian package carries, made from CHANGELOG.md's entry for this version.
# Both compressed without a timestamp, so the same tree gives the same package.
set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(docdir ${stage}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME})

file(READ ${CPACK_BLOCKDUMP_SOURCE_DIR}/CHANGELOG.md changelog)
string(REGEX MATCH "\n## ${CPACK_PACKAGE_VERSION} \\(([0-9-]+)\\)" heading "${changelog}")
if(NOT heading)
    message(FATAL_ERROR "CHANGELOG.md has no entry '## ${CPACK_PACKAGE_VERSION} (YYYY-MM-DD)'")
endif()
execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_1}" OUTPUT_VARIABLE date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${docdir}/changelog
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}; the changes are listed in CHANGELOG.md.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")

file(GLOB_RECURSE pages ${stage}/*.1)
list(FILTER pages INCLUDE REGEX "/man1/[^/]+\\.1$")
foreach(file ${pages} ${docdir}/changelog)
    execute_process(COMMAND gzip -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
