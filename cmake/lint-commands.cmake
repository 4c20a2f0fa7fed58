# cmake -DIN=compile_commands.json -DOUT=FILE -P lint-commands.cmake
#
# Writes OUT, the compile commands of IN with one for each file: a source
# built into several targets (the end-to-end cases, one test program for each
# platform) is linted once, with the first of its commands, not once for each;
# its commands differ only in what the targets' other files need.
cmake_minimum_required(VERSION 3.24)

file(READ ${IN} database)
string(JSON count LENGTH "${database}")
math(EXPR last "${count} - 1")
set(seen)
set(body)
foreach(i RANGE ${last})
  string(JSON file GET "${database}" ${i} file)
  if(NOT file IN_LIST seen)
    list(APPEND seen ${file})
    string(JSON entry GET "${database}" ${i})
    if(body)
      string(APPEND body ",\n")
    endif()
    string(APPEND body "${entry}")
  endif()
endforeach()
file(WRITE ${OUT} "[\n${body}\n]\n")
