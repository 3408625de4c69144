# The shared library (included by CMakeLists.txt when BUILD_SHARED_LIBS is on).
# Linked as C: the library needs no C++ runtime, only libc (msvcrt on Windows). libgcc's helpers
# (64-bit division on i386) are linked in.
set_target_properties(aulo PROPERTIES LINKER_LANGUAGE C)
target_link_options(aulo PRIVATE -static-libgcc)
if(NOT AULO_DIST)
  set_target_properties(aulo PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
if(WIN32)
  # aulo.dll with import library libaulo.dll.a; the .def lists the exports for other linkers,
  # and aulo.lib, a COFF import library made from it, serves hosts built with MSVC.
  set_target_properties(aulo PROPERTIES PREFIX "")
  set(AULO_DEF_FILE ${PROJECT_BINARY_DIR}/bin/${AULO_LIBRARY_NAME}.def)
  set(AULO_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/bin/${AULO_LIBRARY_NAME}.lib)
  target_link_options(aulo PRIVATE -Wl,--output-def,${AULO_DEF_FILE})
  find_program(AULO_DLLTOOL llvm-dlltool)
  if(AULO_DLLTOOL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(aulo_machine i386:x86-64)
    else()
      set(aulo_machine i386)
    endif()
    add_custom_command(TARGET aulo POST_BUILD
      COMMAND ${AULO_DLLTOOL} -m ${aulo_machine} -d ${AULO_DEF_FILE} -D $<TARGET_FILE_NAME:aulo>
        -l ${AULO_MSVC_IMPORT_LIBRARY}
      VERBATIM)
    install(FILES ${AULO_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  elseif(AULO_DIST)
    message(FATAL_ERROR
      "llvm-dlltool (Debian: llvm) makes the deliverable's ${AULO_LIBRARY_NAME}.lib")
  else()
    message(STATUS "llvm-dlltool not found: no ${AULO_LIBRARY_NAME}.lib for MSVC")
    unset(AULO_MSVC_IMPORT_LIBRARY)
  endif()
  # The version resource that Windows shows in the DLL's properties.
  configure_file(cmake/aulo.rc.in ${PROJECT_BINARY_DIR}/aulo.rc @ONLY)
  target_sources(aulo PRIVATE ${PROJECT_BINARY_DIR}/aulo.rc)
elseif(AULO_SANITIZE OR AULO_SANITIZE_THREAD)
  # A sanitizer's runtime comes with the program (clang links it into programs only), which
  # lends its symbols to the library.
  target_link_options(aulo PRIVATE -Wl,--as-needed)
else()
  target_link_options(aulo PRIVATE -Wl,--as-needed -Wl,--no-undefined)
endif()
if(NOT WIN32)
  # The library's calls to its own exported functions bind inside it, not through the PLT: a
  # host cannot replace one of them underneath the others.
  target_link_options(aulo PRIVATE -Wl,-Bsymbolic-functions)
endif()
