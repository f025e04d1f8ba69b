# 64-bit file offsets, inode numbers and times on 32-bit machines too, where
# the C library has them: without, a file on a large file system fails its
# fstat (EOVERFLOW). Nothing changes on a 64-bit machine.
include(CheckCXXSourceCompiles)
add_compile_definitions(_FILE_OFFSET_BITS=64)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_cxx_source_compiles("#include <sys/types.h>
static_assert(sizeof(time_t) == 8, \"64-bit time\");
int main() { return 0; }" HAVE_TIME_BITS_64)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(HAVE_TIME_BITS_64)
  add_compile_definitions(_TIME_BITS=64)
endif()
