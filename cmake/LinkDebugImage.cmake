# Links the debug companion (cmake -P): the shipped image's objects and link
# with DWARF kept. Its extra section headers push every section up by the
# same amount D, so it is linked at base -D (mod 2^32): each section, the
# code's absolute addresses and the DWARF then sit at the shipped image's
# addresses, and a debugger loads it with the shipped image's load address.
# In: LINKER, FLAGS and OBJECTS (|-separated lists), SHIPPED, OUT.
string(REPLACE "|" ";" FLAGS "${FLAGS}")
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")

# The first section's address in a PE file.
function(first_section_rva file out)
  file(READ ${file} lfanew OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew ${lfanew})
  math(EXPR pe "0x${lfanew}")
  math(EXPR optional_size_at "${pe} + 20")
  file(READ ${file} optional_size OFFSET ${optional_size_at} LIMIT 2 HEX)
  string(REGEX REPLACE "(..)(..)" "\\2\\1" optional_size ${optional_size})
  math(EXPR va_at "${pe} + 24 + 0x${optional_size} + 12")
  file(READ ${file} va OFFSET ${va_at} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" va ${va})
  math(EXPR va "0x${va}")
  set(${out} ${va} PARENT_SCOPE)
endfunction()

function(link base)
  execute_process(COMMAND ${LINKER} ${FLAGS} /debug:dwarf /base:${base} /out:${OUT} ${OBJECTS}
                  RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "linking ${OUT} failed:\n${output}${errors}")
  endif()
endfunction()

link(0)
first_section_rva(${SHIPPED} shipped)
first_section_rva(${OUT} debug)
math(EXPR shift "${debug} - ${shipped}")
if(shift LESS 0)
  message(FATAL_ERROR "the debug image's sections start below the shipped image's")
endif()
if(NOT shift EQUAL 0)
  math(EXPR base "0x100000000 - ${shift}" OUTPUT_FORMAT HEXADECIMAL)
  link(${base})
endif()
