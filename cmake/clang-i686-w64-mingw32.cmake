# Cross-build for 32-bit Windows with clang, on the runtime of the -posix
# mingw-w64 GCC (std::mutex and std::thread, which GoogleTest needs).
set(TARNIDX_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/clang-i686-w64-mingw32-common.cmake)
# GCC's posix driver links winpthread by itself; clang's does on -pthread.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -pthread")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -pthread")
set(TARNIDX_LOADED_MODULES_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/clang-i686-w64-mingw32-win32-threads.cmake)
