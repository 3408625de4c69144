# The WASI system for CMake (cmake/toolchain-wasi.cmake): static libraries and programs only,
# programs named NAME.wasm.
include(Platform/Generic)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
