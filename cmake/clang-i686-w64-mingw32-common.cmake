# What the two clang toolchains for 32-bit Windows share: Debian's clang
# targeting i686-w64-mingw32 on the installed mingw-w64 headers and CRT, the
# libstdc++ and libgcc of the mingw-w64 GCC of the chosen thread model, and
# LLVM's linker. TARNIDX_MINGW_THREADS (posix or win32) must be set before
# this file is included.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
# The sysroot keeps the host's /usr/include out of the search path.
set(CMAKE_SYSROOT /usr/i686-w64-mingw32)

# The GCC whose runtime we link: its folder holds libstdc++'s headers and
# libraries, libgcc, libssp and the crtbegin.o/crtend.o that register the
# DWARF unwind tables of each image (mingw-w64's own pair does not).
execute_process(
  COMMAND i686-w64-mingw32-g++-${TARNIDX_MINGW_THREADS} -print-libgcc-file-name
  OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(TARNIDX_MINGW_GCC_DIR "${_libgcc}" DIRECTORY)

set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${TARNIDX_MINGW_GCC_DIR}/include/c++
  ${TARNIDX_MINGW_GCC_DIR}/include/c++/i686-w64-mingw32
  ${TARNIDX_MINGW_GCC_DIR}/include/c++/backward)
# GCC on this target makes thread-locals emulated; libstdc++'s (std::call_once,
# the exception state) are reached from inline code, so clang must do the same.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls")
# -B: the driver takes crtbegin.o and crtend.o from the GCC folder first.
# Linked by binutils' ld, as GCC links: lld 14 leaves libstdc++'s own code
# without working unwind tables, so that an exception thrown in it (a
# std::bad_alloc, a std::length_error) ends the process.
set(_gcc_runtime "-B${TARNIDX_MINGW_GCC_DIR} -L${TARNIDX_MINGW_GCC_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686-common.cmake)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${_gcc_runtime}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " ${_gcc_runtime}")
set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/quiet-type-name-notes.sh)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/quiet-type-name-notes.sh)
