# The Linux programs are built with the hardening flags Debian builds its
# packages with: those of dpkg-buildflags with every hardening feature on
# (fortify, stack protector, PIE, -z relro -z now), or the same list where
# dpkg-dev is not installed. Optimisation and debug information stay with
# the build type. The DOS programs (dos/) have flags of their own, and the
# sanitizer build does without.
option(HARDENING "Build with the hardening flags of Debian's packages" ON)
if(NOT HARDENING OR SANITIZE)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source tree, as a package build runs it: its path is mapped
    # to "." in the debug information.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(HARDENING_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  list(FILTER HARDENING_CXXFLAGS EXCLUDE REGEX "^-(O.*|g)$")
else()
  set(HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(HARDENING_CXXFLAGS -fPIE -fstack-protector-strong -Wformat -Werror=format-security)
  set(HARDENING_LDFLAGS -pie -Wl,-z,relro -Wl,-z,now)
endif()
string(JOIN " " shown ${HARDENING_CPPFLAGS} ${HARDENING_CXXFLAGS} ${HARDENING_LDFLAGS})
message(STATUS "Hardening flags: ${shown}")

# glibc's fortified functions need optimisation: none in a Debug build.
foreach(flag ${HARDENING_CPPFLAGS})
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
add_compile_options(${HARDENING_CXXFLAGS})
add_link_options(${HARDENING_LDFLAGS})
