# The same cross-build with the win32 thread model, for the DLLs that other
# processes load. With the posix model, the GCC runtime linked into a DLL
# brings winpthread, which takes a TLS slot at every load and never gives it
# back: a process that loads and unloads the DLL about a thousand times runs
# out of slots and aborts. The win32 model needs no winpthread.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686-common.cmake)
