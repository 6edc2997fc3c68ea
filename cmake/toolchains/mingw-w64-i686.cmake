# 32-bit x86 Windows console programs from Debian's MinGW-w64 cross compilers
# (g++-mingw-w64-i686, the POSIX thread model that std::mutex needs), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtime support linked in, so that a program imports only Windows system DLLs
# and the C runtime and starts on a stock Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs what this toolchain builds under Wine, with Wine's prefix inside the build tree so
# that tests touch nothing in the user's home, its debug chatter off, and no offer to install
# Mono or Gecko, which console programs do not use, and a runtime folder of its own in the build
# tree (Wine 10 complains on every start where XDG_RUNTIME_DIR is unset, as it is under CI).
# (Wine's server keeps its socket in a folder of its own under /tmp; moving it with TMPDIR
# crashes Wine 10.)
set(wine_runtime_dir "${CMAKE_BINARY_DIR}/wine-runtime")
set(CMAKE_CROSSCOMPILING_EMULATOR
  env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" "XDG_RUNTIME_DIR=${wine_runtime_dir}" WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
