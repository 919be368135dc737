# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which std::thread needs) and running what is built under wine64.
#
#   cmake -S . -B build-windows/project -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DINSTALLER_WINDOWS_DEPS=<prefix of the libraries built for MinGW>
#
# scripts/build-windows does all of this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

# Libraries and packages come only from the MinGW tree and from the prefix the
# build script fills; programs (python3, cmake itself) from this machine.
set(INSTALLER_WINDOWS_DEPS "" CACHE PATH "Prefix of the C libraries and GoogleTest built for MinGW")
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(INSTALLER_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${INSTALLER_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${INSTALLER_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(OPENSSL_ROOT_DIR ${INSTALLER_WINDOWS_DEPS})
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and build-time tools run under Wine; without a display of its
# own it only needs the prefix the build script made.
set(INSTALLER_WINEPREFIX "" CACHE PATH "Wine prefix in which build-time tools and tests run")
find_program(INSTALLER_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(INSTALLER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all)
  if(INSTALLER_WINEPREFIX)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR WINEPREFIX=${INSTALLER_WINEPREFIX})
  endif()
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR ${INSTALLER_WINE})
endif()

# The static run time: the .exe and the tests start on a machine (or a Wine
# prefix) that has no MinGW DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 is the oldest system the program supports; it also makes the
# headers declare what the program and its tests use.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# liblzma is linked statically; its header would otherwise import from a DLL.
add_compile_definitions(LZMA_API_STATIC)

# The Windows-only parts (the host's start, the resources, the Windows tests)
# are added once the shared folders have made their targets.
set(CMAKE_PROJECT_corlix_mail_setup_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-parts.cmake)
