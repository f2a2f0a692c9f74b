# Writes which source defines each symbol of the firmware objects, one
# "source symbol" pair a line: after link-time optimisation the link map
# names one object for everything, and the size report still wants to know
# which subsystem a function or table belongs to.
# -DNM=llvm-nm -DOUT=file -DSOURCES=rel1;rel2 -DOBJECTS=obj1;obj2
list(LENGTH SOURCES count)
math(EXPR last "${count} - 1")
set(text "")
foreach(i RANGE ${last})
  list(GET SOURCES ${i} source)
  list(GET OBJECTS ${i} object)
  execute_process(COMMAND ${NM} --defined-only --just-symbol-name ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot list the symbols of ${object}")
  endif()
  # Line by line, never as a CMake list: decorated names hold brackets.
  string(REGEX REPLACE "([^\n]+)" "${source} \\1" symbols "${symbols}")
  string(APPEND text "${symbols}")
endforeach()
file(WRITE ${OUT} "${text}")
