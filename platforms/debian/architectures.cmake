# The architectures the Linux package is built for, read from
# architectures.tsv beside this file (a header line naming the columns, then
# a row for each architecture, tab-separated): this file is the table's one
# reader, included by CMakeLists.txt and run by the scripts
# (platforms/debian/platform.sh) as
#
#   cmake -P architectures.cmake              every architecture, one a line
#   cmake -D arch=ARCH -D column=COLUMN -P architectures.cmake
#                                             ARCH's COLUMN
#
# debian_architecture(ARCH COLUMN OUT): sets OUT to ARCH's COLUMN (triplet,
# processor or qemu); stops with an error naming the table when ARCH or
# COLUMN is not in it.
set(debian_architectures_table ${CMAKE_CURRENT_LIST_DIR}/architectures.tsv)
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_architectures_table})
endif()

function(debian_architecture arch column out)
  file(STRINGS ${debian_architectures_table} lines)
  list(POP_FRONT lines header)
  string(REPLACE "\t" ";" header "${header}")
  list(FIND header ${column} index)
  if(index LESS 0)
    message(FATAL_ERROR "${debian_architectures_table} has no column \"${column}\"")
  endif()
  set(names)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 name)
    list(APPEND names ${name})
    if(name STREQUAL arch)
      list(GET fields ${index} value)
      set(${out} ${value} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  list(JOIN names ", " names)
  message(FATAL_ERROR "\"${arch}\" is not an architecture of ${debian_architectures_table} "
                      "(it has ${names})")
endfunction()

# debian_architectures(OUT): sets OUT to the list of the table's architectures.
function(debian_architectures out)
  file(STRINGS ${debian_architectures_table} lines)
  list(POP_FRONT lines header)
  set(names)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 name)
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(DEFINED arch)
    debian_architecture(${arch} ${column} value)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${value})
  else()
    debian_architectures(names)
    foreach(name IN LISTS names)
      execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${name})
    endforeach()
  endif()
endif()
