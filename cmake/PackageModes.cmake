# Run by cpack on its staging tree before it builds the package: CPack makes
# the directories above the installed files with the umask's modes; Debian
# has them 0755 whatever the umask.
file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${dirs})
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
