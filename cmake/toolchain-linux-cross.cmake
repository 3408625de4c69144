# Linux on another processor with clang and Debian's cross libraries and binutils (the
# libstdc++-12-dev-ARCH-cross and binutils-TRIPLE packages); programs run under qemu-user.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-cross.cmake \
#     -DAULO_TRIPLE=aarch64-linux-gnu
#
# AULO_TRIPLE is Debian's triple: aarch64-linux-gnu, arm-linux-gnueabihf, riscv64-linux-gnu,
# s390x-linux-gnu.
if(NOT AULO_TRIPLE)
  message(FATAL_ERROR "cmake/toolchain-linux-cross.cmake needs -DAULO_TRIPLE=TRIPLE")
endif()
# try_compile projects see the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AULO_TRIPLE)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${AULO_TRIPLE})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${AULO_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${AULO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${AULO_TRIPLE})

# qemu-user's program for the processor (qemu-arm for 32-bit ARM), with the cross libraries as
# the guest's root.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
  set(aulo_qemu qemu-arm)
else()
  set(aulo_qemu qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${aulo_qemu} -L /usr/${AULO_TRIPLE})
