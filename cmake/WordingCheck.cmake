# Code, tests and documents explain themselves: none sends the reader to a
# numbered chapter of a document that lies outside the tree.
set(word "P")
string(APPEND word "art")  # in two pieces, so that this file does not match itself
set(files ${ROOT}/README.md ${ROOT}/CMakeLists.txt)
foreach(dir src sim image tools tests fuzz bench docs scenarios cmake scripts)
  file(GLOB_RECURSE found ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.md ${ROOT}/${dir}/*.toml
       ${ROOT}/${dir}/*.py ${ROOT}/${dir}/*.cmake ${ROOT}/${dir}/*.sh)
  list(APPEND files ${found})
endforeach()
set(bad "")
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "(^|[^A-Za-z])${word}(s|'s)?([^A-Za-z]|$)")
  foreach(line ${lines})
    list(APPEND bad "${f}: ${line}")
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "these lines send the reader to a chapter outside the tree:\n${text}")
endif()
