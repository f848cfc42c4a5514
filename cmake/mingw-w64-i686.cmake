# Cross-build for 32-bit Windows with mingw-w64. The -posix compilers are the
# ones whose libstdc++ has std::mutex and std::thread, which GoogleTest needs.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686-common.cmake)
set(TARNIDX_LOADED_MODULES_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686-win32-threads.cmake)
