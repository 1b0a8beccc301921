# SPDX-License-Identifier: GPL-3.0-or-later
# A Release build takes Debian's own build flags, with every hardening feature on: FORTIFY_SOURCE,
# the stack protector, format checks, read-only relocations bound at start (-z relro -z now), and
# debug information (kept apart from the packaged binaries by cpack). The project's -O3 comes
# after them and wins. Where dpkg-buildflags is missing (not Debian), nothing is added.
option(OT_DEBIAN_BUILD_FLAGS "Release builds use dpkg-buildflags with hardening=+all" ON)

if(OT_DEBIAN_BUILD_FLAGS AND CMAKE_BUILD_TYPE STREQUAL "Release")
  find_program(OT_DPKG_BUILDFLAGS dpkg-buildflags)
  if(OT_DPKG_BUILDFLAGS)
    function(ot_debian_flag name out)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${OT_DPKG_BUILDFLAGS} --get ${name}
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
      endif()
      set(${out} "${value}" PARENT_SCOPE)
    endfunction()
    ot_debian_flag(CPPFLAGS cppflags)
    ot_debian_flag(CFLAGS cflags)
    ot_debian_flag(CXXFLAGS cxxflags)
    ot_debian_flag(LDFLAGS ldflags)
    string(APPEND CMAKE_C_FLAGS " ${cppflags} ${cflags}")
    string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
    foreach(kind EXE SHARED MODULE)
      string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${ldflags}")
    endforeach()
    message(STATUS "Debian build flags: ${cppflags} ${cxxflags} | ${ldflags}")
  endif()
endif()
