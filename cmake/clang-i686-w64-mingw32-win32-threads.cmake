# The clang cross-build with the win32 thread model's runtime, for the DLLs
# that other processes load (see mingw-w64-i686-win32-threads.cmake).
set(TARNIDX_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-i686-w64-mingw32-common.cmake)
