# Run by `cmake --install` after every other install rule: puts the removal script
# (packaging/uninstall) in PREFIX/share/blockdump with the manifest it reads, the files this
# install put there, without DESTDIR, as CMake lists them. Only `cmake --install` writes them:
# a package's files are its package manager's to remove, so CPack leaves both out
# (cmake/CPackProject.cmake says when it is the one installing). An install over an earlier one
# keeps the earlier files that are still there on the list.
if(DEFINED ENV{BLOCKDUMP_CPACK})
    return()
endif()
set(dir "${CMAKE_INSTALL_PREFIX}/${blockdump_data_dir}")
file(INSTALL ${blockdump_uninstall} DESTINATION "${dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)

set(manifest "${dir}/install-manifest.txt")
set(staged "$ENV{DESTDIR}${manifest}")
set(files ${CMAKE_INSTALL_MANIFEST_FILES} "${manifest}")
if(EXISTS "${staged}")
    file(STRINGS "${staged}" earlier REGEX "^[^#]")
    foreach(file IN LISTS earlier)
        if(EXISTS "$ENV{DESTDIR}${file}" OR IS_SYMLINK "$ENV{DESTDIR}${file}")
            list(APPEND files "${file}")
        endif()
    endforeach()
endif()
list(REMOVE_DUPLICATES files)
list(JOIN files "\n" lines)
message(STATUS "Installing: ${staged}")
# Written beside and renamed: an interrupted install leaves the earlier manifest whole.
file(WRITE "${staged}.tmp" "# prefix ${CMAKE_INSTALL_PREFIX}\n${lines}\n")
file(RENAME "${staged}.tmp" "${staged}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${manifest}")
