# `make package`: a Debian package of what cmake/Install.cmake installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbo-utils)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillfeather Software <support@quillfeather.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard repeat rate check and documentation repaginator")
# CPack indents the lines itself; "." stands for an empty line.
set(CPACK_PACKAGE_DESCRIPTION
    "The two console utilities that come with NIMBO, a keyboard typematic rate
accelerator, for Linux terminals.
.
keyprobe reads the PC firmware's model and submodel bytes, names the
machine, says whether the accelerator can work on it, and runs a live test
of the keyboard repeat rate at the current and at the fastest rate.
.
repage converts NIMBO.DOC, laid out at 66 lines per page, into NIMBO.60 at
60 lines per page for laser and inkjet printers.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# keyprobe loads libX11 at run time, only to set the repeat rate under X11.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libx11-6)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_NIMBO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageDate.cmake)
include(CPack)
