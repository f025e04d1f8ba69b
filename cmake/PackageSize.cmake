# Run by cpack after it has built the package. CPack's Installed-Size adds
# up the sizes the file system gives the package's directories (4 KiB each
# on ext4, a few bytes on tmpfs), so the field, and the package's bytes,
# would depend on where the build tree is. It is set here as dpkg-gencontrol
# counts it: each file's size in whole KiB, 1 for each directory or link.
# Only the control member changes: rebuilt as CPack makes it (root's, 0644,
# dated as the rest), the ar container written again around it.
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(CAT cat REQUIRED)

# value, padded with spaces to width, as ar's header fields are.
function(padded value width out)
  string(LENGTH "${value}" n)
  math(EXPR n "${width} - ${n}")
  string(REPEAT " " ${n} pad)
  set(${out} "${value}${pad}" PARENT_SCOPE)
endfunction()

foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.size")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/ar" "${work}/control")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${deb}" WORKING_DIRECTORY "${work}/ar"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${work}/ar/control.tar.gz" WORKING_DIRECTORY "${work}/control"
                  COMMAND_ERROR_IS_FATAL ANY)
  # What the package holds, as its data member lists it.
  execute_process(COMMAND ${TAR} -tvzf "${work}/ar/data.tar.gz" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  # dpkg-gencontrol walks the package's build tree: its top directory and
  # the DEBIAN directory in it count as well.
  set(kib 2)
  foreach(line ${lines})
    if(line MATCHES "^-[^ ]+ +[^ ]+ +([0-9]+) ")
      math(EXPR kib "${kib} + (${CMAKE_MATCH_1} + 1023) / 1024")
    elseif(NOT line MATCHES "^d[^ ]+ .* \\./$")  # the top directory, counted above
      math(EXPR kib "${kib} + 1")
    endif()
  endforeach()
  file(READ "${work}/control/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${work}/control/control" "${control}")
  # The date of CPack's own members (SOURCE_DATE_EPOCH, which it honours).
  file(READ "${deb}" first LIMIT 60 OFFSET 8)
  string(SUBSTRING "${first}" 16 12 date)
  string(STRIP "${date}" date)
  execute_process(COMMAND ${TAR} --format=gnu --owner=root:0 --group=root:0 --mode=0644 --mtime=@${date}
                          -C "${work}/control" -cf - ./md5sums ./control
                  COMMAND ${GZIP} -n
                  OUTPUT_FILE "${work}/control.tar.gz" COMMAND_ERROR_IS_FATAL ANY)
  set(parts "")
  file(WRITE "${work}/magic" "!<arch>\n")
  list(APPEND parts "${work}/magic")
  foreach(member debian-binary control.tar.gz data.tar.gz)
    if(member STREQUAL "control.tar.gz")
      set(path "${work}/control.tar.gz")
    else()
      set(path "${work}/ar/${member}")
    endif()
    file(SIZE "${path}" size)
    # Name, date, owner, group, mode, size.
    padded(${member} 16 name)
    padded(${date} 12 when)
    padded(0 6 id)
    padded(100644 8 mode)
    padded(${size} 10 bytes)
    file(WRITE "${work}/${member}.header" "${name}${when}${id}${id}${mode}${bytes}`\n")
    list(APPEND parts "${work}/${member}.header" "${path}")
    math(EXPR odd "${size} % 2")
    if(odd)
      file(WRITE "${work}/${member}.pad" "\n")
      list(APPEND parts "${work}/${member}.pad")
    endif()
  endforeach()
  execute_process(COMMAND ${CAT} ${parts} OUTPUT_FILE "${work}/new.deb" COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${work}/new.deb" "${deb}")
  file(REMOVE_RECURSE "${work}")
endforeach()
