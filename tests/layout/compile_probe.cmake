# SPDX-License-Identifier: GPL-3.0-or-later
# The include directories each library compiles with: a one-line source holding one include is
# preprocessed with a library's directories, and the include must be found or not. Each case is
# "library|header|found or missing"; a missing one must fail for that header alone.
#   cmake -DCXX=<compiler> -DWORK=<scratch folder> -DINCLUDES_<library>=<dir|dir|...> ...
#         -P compile_probe.cmake
set(cases
  "core|core/rename.h|found"
  "core|script/engine.h|found"
  "core|base/ascii.h|found"
  "core|app/settings.h|missing"
  "core|commands/host.h|missing"
  "script|base/try.h|found"
  "script|core/json.h|missing"
  "app|core/json.h|found"
  "app|cli/cli.h|missing"
  "commands|shell/host.h|found"
  "commands|shell/page.h|missing"
  "commands|window/module.h|missing"
  "shell|base/ascii.h|found"
  "shell|app/settings.h|missing"
  "program|window/module.h|found"
  "program|window/window.h|missing"
  "program|commands/host.h|missing"
)

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 library)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  if(NOT DEFINED INCLUDES_${library})
    message(SEND_ERROR "no include directories given for ${library}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  string(REPLACE "|" ";" dirs "${INCLUDES_${library}}")
  list(TRANSFORM dirs PREPEND "-I")
  set(probe ${WORK}/${library}/probe.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E ${dirs} ${probe} -o ${WORK}/${library}/probe.i
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(expected STREQUAL "found")
    set(ok FALSE)
    if(status EQUAL 0)
      set(ok TRUE)
    endif()
  else()
    # Only this header may be the one not found: anything else would be a broken probe.
    string(FIND "${errors}" "${header}" named)
    set(ok FALSE)
    if(NOT status EQUAL 0 AND named GREATER_EQUAL 0 AND errors MATCHES "No such file|not found")
      set(ok TRUE)
    endif()
  endif()
  if(ok)
    message(STATUS "ok: ${library}/ ${expected} \"${header}\"")
  else()
    message(STATUS "FAILED: ${library}/ should have ${expected} \"${header}\"\n${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include case(s) went the wrong way")
endif()
