# Run by the lint build's shellcheck target: shellcheck, with the settings in
# the repository's .shellcheckrc, on every shell script git has here, those
# named *.sh and those whose first line runs sh or bash (.ci/run). The
# scripts are listed afresh on each run; any finding fails it.
#
#   cmake -Dshellcheck=PATH -P scripts/shellcheck.cmake
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
execute_process(COMMAND git -c core.quotePath=false ls-files
  WORKING_DIRECTORY "${top}" OUTPUT_VARIABLE files ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shellcheck: git ls-files failed in ${top} (${status}: ${error}); "
                      "the scripts it checks are those git has")
endif()
string(REPLACE "\n" ";" files "${files}")
set(scripts)
foreach(file IN LISTS files)
  # One deleted but not yet removed from git's index.
  if(NOT EXISTS "${top}/${file}" OR IS_DIRECTORY "${top}/${file}")
    continue()
  endif()
  if(file MATCHES "\\.sh$")
    list(APPEND scripts "${file}")
  else()
    file(READ "${top}/${file}" first LIMIT 64)
    if(first MATCHES "^#! *(/usr)?/bin/(env +)?(ba|da|k)?sh[ \n]")
      list(APPEND scripts "${file}")
    endif()
  endif()
endforeach()
list(LENGTH scripts count)
execute_process(COMMAND "${shellcheck}" ${scripts} WORKING_DIRECTORY "${top}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "shellcheck (status ${status}) found the faults above in the ${count} shell "
                      "scripts; again, alone: cmake --build --preset lint --target shellcheck")
endif()
message(STATUS "shellcheck: no finding in the ${count} shell scripts")
