# Shared part of the two Windows toolchains: MinGW-w64 with the win32 thread model, so neither
# the DLL nor the test programs need winpthread. AULO_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${AULO_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${AULO_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${AULO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${AULO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the GCC runtime inside, so they run under wine with nothing beside them but
# the library's DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the Windows programs through wine.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh
  ABSOLUTE)
