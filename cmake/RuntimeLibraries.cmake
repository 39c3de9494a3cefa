# Libraries opened with dlopen on first use (corvane_core/support/RuntimeLibrary.h) rather than linked:
# a target gets their headers and the soname to open, never the library itself.
#
#   cv_runtime_library(<target> <NAME> <library file>)
#
# defines <NAME>_SONAME="<soname>" for the target's sources (PRIVATE), the soname read from the file's
# dynamic section. The files are listed in the global property CV_RUNTIME_LIBRARY_FILES, so that the
# Debian package can depend on the packages that hold them (dpkg-shlibdeps sees only linked libraries),
# and the definitions in CV_RUNTIME_LIBRARY_SONAMES.
function(cv_runtime_library target name file)
  get_filename_component(real "${file}" REALPATH)
  set(soname "")
  if(CMAKE_OBJDUMP)
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${real}" OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND dump MATCHES "SONAME +([^ \r\n]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(soname STREQUAL "")
    message(FATAL_ERROR "cv_runtime_library: no soname found in ${real} for ${name}")
  endif()
  target_compile_definitions(${target} PRIVATE ${name}_SONAME="${soname}")
  set_property(GLOBAL APPEND PROPERTY CV_RUNTIME_LIBRARY_FILES "${real}")
  # Tests that run a feature without its library name the library as the program opens it.
  set_property(GLOBAL APPEND PROPERTY CV_RUNTIME_LIBRARY_SONAMES "${name}_SONAME=\"${soname}\"")
endfunction()

# The first shared library file of a pkg-config module found with pkg_check_modules(<prefix> ...).
function(cv_pkg_library_file out prefix library)
  foreach(file ${${prefix}_LINK_LIBRARIES})
    get_filename_component(base "${file}" NAME)
    if(base MATCHES "^lib${library}\\.so")
      set(${out} "${file}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "cv_pkg_library_file: lib${library} is not among ${prefix}_LINK_LIBRARIES")
endfunction()
