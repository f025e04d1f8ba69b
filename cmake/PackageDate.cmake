# Run by cpack before it builds the package: every member of the .deb is
# dated SOURCE_DATE_EPOCH when that is set, else at the last commit, else at
# the release in debian/changelog (a source tree from an archive), so that
# two builds of one commit give the same bytes.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
execute_process(COMMAND git -C "${CPACK_NIMBO_SOURCE_DIR}" log -1 --format=%ct
                OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT date MATCHES "^[0-9]+$")
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_NIMBO_SOURCE_DIR}/debian/changelog" -STimestamp
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
set(ENV{SOURCE_DATE_EPOCH} "${date}")
