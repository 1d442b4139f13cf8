# Cross-compiles kiro for 32-bit Windows with Debian's mingw-w64 compilers.
# The -posix variants are needed: the win32 thread model has no std::mutex or
# std::thread. Everything, the C++ runtime and winpthread included, is linked
# statically, so the exe needs only DLLs that ship with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(kiro_mingw_prefix i686-w64-mingw32)

set(CMAKE_C_COMPILER ${kiro_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kiro_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${kiro_mingw_prefix}-windres)
set(CMAKE_AR ${kiro_mingw_prefix}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${kiro_mingw_prefix}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${kiro_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 7 SP1 is the oldest system the exe is meant for. GCC 12 reports a
# false -Wrestrict inside std::string's operator+ at -O2 (GCC bug 105329),
# which -Werror would turn into a failed build.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -Wno-restrict")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The exe ships alone, so its size is the download's: every function and
# datum goes in a section of its own, and the linker drops those that nothing
# reaches (ours, and what the static C++ runtime would bring along).
string(APPEND CMAKE_CXX_FLAGS_INIT " -ffunction-sections -fdata-sections")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--gc-sections")
# Release builds ship without symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
