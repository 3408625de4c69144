# WebAssembly for WASI hosts (Node's node:wasi, wasmtime, a browser's WASI shim) with Debian's
# clang 14 and its WASI sysroot under /usr: packages wasi-libc, libclang-rt-14-dev-wasm32,
# libc++-14-dev-wasm32 and libc++abi-14-dev-wasm32. The library is a plain static archive
# (cmake/static-library.cmake); -DAULO_WASM_SIMD=ON builds it with the 128-bit SIMD kernels.
#
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-wasi.cmake
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# Platform/WASI.cmake, which CMake 3.25 does not have.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# clang runs binaryen's wasm-opt after a link that is given -O (any but -O0) when wasm-opt is
# on the PATH, and that breaks SIMD builds: the last -O of a link is -O0. The objects are
# compiled optimised all the same.
set(CMAKE_EXE_LINKER_FLAGS_INIT -O0)

# Programs (the tests, the hash program) run under Node's WASI; Node 18 (Debian's) needs the
# flag, later ones take it as a no-op.
find_program(AULO_NODE node)
if(AULO_NODE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${AULO_NODE} --experimental-wasi-unstable-preview1
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wasi-run.mjs)
endif()
