# Cross build for 64-bit Windows with the mingw-w64 compilers of the Debian packages
# g++-mingw-w64-x86-64-posix (and wine to run the tests):
#   cmake -S . -B out/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically, so a plain copy of bin\ and dat\ runs on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VOLC_MINGW_PREFIX x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${VOLC_MINGW_PREFIX}-gcc-posix ${VOLC_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VOLC_MINGW_PREFIX}-g++-posix ${VOLC_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VOLC_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VOLC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target (GoogleTest) are looked for in CMAKE_PREFIX_PATH as given.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The stack of the main thread: 8 MB as on Linux (the Windows default is 1 MB), so deeply
# nested input reaches the programs' own limits on both hosts alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--stack,8388608")

# Tests run under wine. WINEPREFIX, WINEDEBUG and the rest come from the environment that
# scripts/test-windows.sh sets up.
find_program(VOLC_WINE NAMES wine wine64)
if(VOLC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOLC_WINE})
endif()
