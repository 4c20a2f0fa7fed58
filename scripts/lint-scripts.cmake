# Run by the lint build's lint-scripts target: every script git has here,
# each through its language's checker, with the settings in the repository's
# files: shellcheck (.shellcheckrc) on the shell scripts, those named *.sh
# and those whose first line runs sh or bash (.ci/run); pyflakes on the
# Python ones, named *.py or run by python3. The scripts are listed afresh on
# each run; any finding fails it.
#
#   cmake -Dshellcheck=PATH -Dpyflakes=PATH -P scripts/lint-scripts.cmake
cmake_policy(VERSION 3.25)
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
execute_process(COMMAND git -c core.quotePath=false ls-files
  WORKING_DIRECTORY "${top}" OUTPUT_VARIABLE files ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lint-scripts: git ls-files failed in ${top} (${status}: ${error}); "
                      "the scripts it checks are those git has")
endif()
string(REPLACE "\n" ";" files "${files}")
set(shell_scripts)
set(python_scripts)
foreach(file IN LISTS files)
  # One deleted but not yet removed from git's index.
  if(NOT EXISTS "${top}/${file}" OR IS_DIRECTORY "${top}/${file}")
    continue()
  endif()
  file(READ "${top}/${file}" first LIMIT 64)
  if(file MATCHES "\\.sh$" OR first MATCHES "^#! *(/usr)?/bin/(env +)?(ba|da|k)?sh[ \n]")
    list(APPEND shell_scripts "${file}")
  elseif(file MATCHES "\\.py$" OR first MATCHES "^#! *(/usr)?/bin/(env +)?python3[ \n]")
    list(APPEND python_scripts "${file}")
  endif()
endforeach()
set(faults)
foreach(pair IN ITEMS "shellcheck:shell" "pyflakes:python")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 checker)
  list(GET pair 1 language)
  set(scripts ${${language}_scripts})
  list(LENGTH scripts count)
  execute_process(COMMAND "${${checker}}" ${scripts} WORKING_DIRECTORY "${top}" RESULT_VARIABLE status)
  if(status EQUAL 0)
    message(STATUS "${checker}: no finding in the ${count} ${language} scripts")
  else()
    list(APPEND faults "${checker} (status ${status}) in the ${count} ${language} scripts")
  endif()
endforeach()
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${faults} found the faults above; again, alone: "
                      "cmake --build --preset lint --target lint-scripts")
endif()
