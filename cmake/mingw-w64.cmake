# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), against
# the toolchain cache that scripts/setup-windows makes: Qt 5.15 and QuaZip with a
# static zlib. Tests run under wine through wine-run (see there).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The cache is ZV_WIN_CACHE (a CMake or environment variable), else
# $XDG_CACHE_HOME/zorvane-windows, else ~/.cache/zorvane-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT ZV_WIN_CACHE)
  if(DEFINED ENV{ZV_WIN_CACHE})
    set(ZV_WIN_CACHE "$ENV{ZV_WIN_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ZV_WIN_CACHE "$ENV{XDG_CACHE_HOME}/zorvane-windows")
  else()
    set(ZV_WIN_CACHE "$ENV{HOME}/.cache/zorvane-windows")
  endif()
endif()
set(ZV_WIN_CACHE "${ZV_WIN_CACHE}" CACHE PATH "The Windows toolchain cache (scripts/setup-windows)")
# try_compile projects read this file again; they need the same cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZV_WIN_CACHE)

set(CMAKE_FIND_ROOT_PATH
  /usr/${triple}
  ${ZV_WIN_CACHE}/qt5-mingw64
  ${ZV_WIN_CACHE}/quazip-zlib-mingw64
  ${ZV_WIN_CACHE}/libsodium-mingw64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config finds the target's libsodium only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${ZV_WIN_CACHE}/libsodium-mingw64/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# QuaZip's package looks for zlib again; it is the static one beside it.
set(ZLIB_ROOT ${ZV_WIN_CACHE}/quazip-zlib-mingw64)

# The mingw runtime DLLs that every program needs beside it (the posix-thread flavour).
set(ZV_MINGW_RUNTIME_DIRS /usr/lib/gcc/${triple}/12-posix /usr/${triple}/lib)

# ctest runs every test program under wine, in the prefix of the test run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
