# Install step: when the library went to a directory the dynamic linker searches (a system
# prefix such as /usr/local), refresh its cache so that programs find the new SONAME at once.
# Staged installs (DESTDIR) leave this to the package's own scripts.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
find_program(aulo_ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
if(NOT aulo_ldconfig)
  return()
endif()

cmake_path(ABSOLUTE_PATH AULO_INSTALL_LIBDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
  OUTPUT_VARIABLE aulo_libdir)
file(REAL_PATH "${aulo_libdir}" aulo_libdir)

# ldconfig -v -N -X lists the directories it searches as "DIR: (from ...)" lines, changing
# nothing; /lib and /usr/lib may be one directory, so the real paths are compared.
execute_process(COMMAND "${aulo_ldconfig}" -v -N -X OUTPUT_VARIABLE aulo_listing ERROR_QUIET)
string(REGEX MATCHALL "(^|\n)/[^\n:]*:" aulo_dirs "${aulo_listing}")
foreach(aulo_dir IN LISTS aulo_dirs)
  string(REGEX REPLACE "^\n?(.*):$" "\\1" aulo_dir "${aulo_dir}")
  file(REAL_PATH "${aulo_dir}" aulo_dir)
  if(aulo_dir STREQUAL aulo_libdir)
    message(STATUS "Running ldconfig: ${aulo_libdir} is a system library directory")
    execute_process(COMMAND "${aulo_ldconfig}" RESULT_VARIABLE aulo_status)
    if(NOT aulo_status EQUAL 0)
      message(WARNING "ldconfig failed: run it as root before using the installed library")
    endif()
    return()
  endif()
endforeach()
