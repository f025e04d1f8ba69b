# Test-only DOS helpers, built like the programs (included by dos/), in
# build/dos/helpers.
add_dos_program(KEYFEED.COM DIR helpers SOURCES
    ${CMAKE_SOURCE_DIR}/console/text.cpp
    ${CMAKE_SOURCE_DIR}/console/dos/dos_files.cpp ${CMAKE_SOURCE_DIR}/console/dos/dos_break.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/key_feeder.cpp)
add_dos_program(SCRDUMP.COM DIR helpers SOURCES
    ${CMAKE_SOURCE_DIR}/console/text.cpp
    ${CMAKE_SOURCE_DIR}/console/dos/dos_files.cpp ${CMAKE_SOURCE_DIR}/console/dos/dos_break.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/screen_dumper.cpp)
add_dos_program(CONPROBE.COM DIR helpers SOURCES
    ${DOS_CONSOLE}
    ${CMAKE_SOURCE_DIR}/console/dos/dos_files.cpp
    ${CMAKE_SOURCE_DIR}/tests/dos/console_probe.cpp)
add_dos_program(VIDMODE.COM DIR helpers SOURCES ${CMAKE_SOURCE_DIR}/tests/dos/video_mode.cpp)
add_dos_program(ATRATE.COM DIR helpers SOURCES ${CMAKE_SOURCE_DIR}/tests/dos/at_typematic.cpp)
