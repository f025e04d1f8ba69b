# What `make install` and the Debian package put where: the programs, their
# manual pages (compressed, as Debian wants them), the README and the sample
# document to try repage on.
set(CMAKE_INSTALL_DOCDIR "share/doc/nimbo-utils" CACHE PATH "Documentation directory")
include(GNUInstallDirs)
# Directories as Debian has them, whatever the umask: 0755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Stripped when installed with --strip (make install) and in the package,
# as Debian's dh_strip does it: symbols, debug information, and the .comment
# and .note sections too. build/keyprobe and build/repage keep theirs.
foreach(program keyprobe repage)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endif()
endforeach()

find_program(GZIP_PROGRAM gzip)
set(compressed_docs)
# gzip -9n: no name or time stamp inside, so the package builds the same twice.
foreach(doc man/keyprobe.1 man/repage.1 debian/changelog)
  get_filename_component(name ${doc} NAME)
  set(out ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND sh -c "${GZIP_PROGRAM} -9n -c '${CMAKE_SOURCE_DIR}/${doc}' > '${out}'"
    DEPENDS ${CMAKE_SOURCE_DIR}/${doc}
    VERBATIM)
  list(APPEND compressed_docs ${out})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

install(FILES ${CMAKE_BINARY_DIR}/compressed/keyprobe.1.gz ${CMAKE_BINARY_DIR}/compressed/repage.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${CMAKE_BINARY_DIR}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/NIMBO.DOC DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
