# The static library (included by CMakeLists.txt when BUILD_SHARED_LIBS is off).

# Hosts compile the header for a static library (Windows: no dllimport).
target_compile_definitions(aulo INTERFACE AULO_STATIC)
set(AULO_PC_CFLAGS " -DAULO_STATIC")

# WebAssembly (WASI, Emscripten) has no partial link that could make names local, and a module
# exports only what its host asks for: libaulo.a is the plain archive of the library's objects.
if(CMAKE_SYSTEM_NAME MATCHES "^(WASI|Emscripten)$")
  return()
endif()

# On ELF targets libaulo.a holds one object, the library's objects linked together with
# libgcc's helpers (64-bit division on i386), as the shared object has them. In it only the
# exported names stay global: the rest are hidden (-fvisibility=hidden, libgcc's own), and made
# local, so they can clash with no name of the host's and the host needs no C++ runtime or
# libgcc of its own.
if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  message(FATAL_ERROR "The static library is built for ELF targets and WebAssembly; "
    "Windows builds make the DLL (BUILD_SHARED_LIBS=ON)")
endif()

# The C compiler driver makes the partial link: it knows the target (-m32 for i386) and where
# libgcc lies.
separate_arguments(aulo_c_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
set(aulo_merged ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/aulo-merged.o)
add_custom_command(TARGET aulo POST_BUILD
  COMMAND ${CMAKE_C_COMPILER} ${aulo_c_flags} -r -nostdlib -Wl,--force-group-allocation
    -o ${aulo_merged}
    -Wl,--whole-archive $<TARGET_FILE:aulo> -Wl,--no-whole-archive -lgcc
  COMMAND ${CMAKE_OBJCOPY} --localize-hidden ${aulo_merged}
  COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:aulo>
  COMMAND ${CMAKE_AR} qc $<TARGET_FILE:aulo> ${aulo_merged}
  COMMAND ${CMAKE_RANLIB} $<TARGET_FILE:aulo>
  VERBATIM)
