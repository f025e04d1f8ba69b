# The Linux programs are built with the hardening flags Debian 12 builds its
# packages with (dpkg-buildflags with every hardening feature on: fortify,
# stack protector, format checks, -z relro -z now; PIE is the compiler's
# default there and is asked for here all the same). One fixed list, so a
# build is the same whatever happens to be installed when it is configured;
# tests/dist/hardening.py holds it to dpkg-buildflags where that is
# installed. Optimisation and debug information stay with the build type.
# The DOS programs (dos/) have flags of their own, and the sanitizer build
# does without.
option(HARDENING "Build with the hardening flags of Debian's packages" ON)
if(NOT HARDENING OR SANITIZE)
  return()
endif()

set(HARDENING_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
set(HARDENING_CXXFLAGS -fPIE -fstack-protector-strong -Wformat -Werror=format-security)
set(HARDENING_LDFLAGS -pie -Wl,-z,relro -Wl,-z,now)
string(JOIN " " shown ${HARDENING_CPPFLAGS} ${HARDENING_CXXFLAGS} ${HARDENING_LDFLAGS})
message(STATUS "Hardening flags: ${shown}")

# glibc's fortified functions need optimisation: none in a Debug build.
foreach(flag ${HARDENING_CPPFLAGS})
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
endforeach()
add_compile_options(${HARDENING_CXXFLAGS})
add_link_options(${HARDENING_LDFLAGS})

# The source and build trees' paths are left out of the debug information
# (and so out of the build ID): two builds of one commit in two places make
# the same programs.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
