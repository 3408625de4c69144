# Windows x86-64 (Debian's g++-mingw-w64-x86-64-win32).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(AULO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
