# Cross build for Windows x64 with Debian's MinGW-w64 toolchain; the target
# programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
# The POSIX thread model: its C++ library has std::mutex and std::thread,
# which the win32 model of GCC 12 lacks and GoogleTest needs.
set(CMAKE_C_COMPILER ${KORVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEL_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${KORVEL_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${KORVEL_MINGW_TRIPLET}-objdump)
set(CMAKE_NM ${KORVEL_MINGW_TRIPLET}-nm)

# Look for target headers and libraries only in the MinGW sysroot; the
# build machine's /usr/include and /usr/lib hold Linux ones.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the compiler's runtime statically, so that KORVEL.dll and the
# executables need no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine. Debian keeps the 64-bit loader off PATH.
find_program(KORVEL_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(KORVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEL_WINE})
endif()
