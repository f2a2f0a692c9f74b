# Run by ctest (cmake/SuiteTests.cmake): lists a GoogleTest binary and
# writes the add_test calls of its suites and of its per-case suites' cases.
cmake_policy(VERSION 3.20)

# One ctest command; arguments that are not plain words go in brackets.
function(_suite_tests_command out command)
  set(line "${command}(")
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "[^-./:a-zA-Z0-9_=*]")
      string(APPEND line " [==[${arg}]==]")
    else()
      string(APPEND line " ${arg}")
    endif()
  endforeach()
  set(${out} "${${out}}${line})\n" PARENT_SCOPE)
endfunction()

function(boardinit_suite_tests_impl)
  cmake_parse_arguments(PARSE_ARGV 0 "" "" "EXECUTABLE;WORKING_DIR;PER_CASE_SUITES;CTEST_FILE;DISCOVERY_TIMEOUT" "")
  execute_process(COMMAND "${_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${_WORKING_DIR}"
                  TIMEOUT ${_DISCOVERY_TIMEOUT}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${_EXECUTABLE} failed (${result}):\n${listing}${errors}")
  endif()
  # Names never carry a printed parameter value ("# GetParam() = ..."):
  # bytes and pointers would make names that change from run to run.
  string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
  if(listing MATCHES "[][;\\]")
    message(FATAL_ERROR "A test name of ${_EXECUTABLE} holds a bracket, a backslash or a semicolon, "
                        "which a ctest name cannot carry")
  endif()

  # A case skipped with GTEST_SKIP marks its own entry skipped. A suite's
  # entry is skipped only when nothing in it passed or failed: gtest's
  # summary then ends with the list of skipped tests.
  set(case_skip "\\[  SKIPPED \\]")
  string(CONCAT suite_skip "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n"
                           "(\\[  SKIPPED \\] [^\n]+\n)+(\n?  YOU HAVE [0-9]+ DISABLED TESTS?\n\n?)?$")

  set(script "")
  set(seen_per_case "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "gtest_main\\.cc")
      continue()
    endif()
    if(NOT line MATCHES "^  ")
      string(REGEX REPLACE "\\.$" "" suite "${line}")
      set(disabled FALSE)
      set(also_disabled "")
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        set(disabled TRUE)
        set(also_disabled --gtest_also_run_disabled_tests)
      endif()
      if(suite IN_LIST _PER_CASE_SUITES)
        set(per_case TRUE)
        list(APPEND seen_per_case "${suite}")
      else()
        set(per_case FALSE)
        _suite_tests_command(script add_test "${suite}" "${_EXECUTABLE}" "--gtest_filter=${suite}.*" ${also_disabled})
        _suite_tests_command(script set_tests_properties "${suite}" PROPERTIES WORKING_DIRECTORY "${_WORKING_DIR}"
                             SKIP_REGULAR_EXPRESSION "${suite_skip}" DISABLED ${disabled})
      endif()
    elseif(per_case)
      string(STRIP "${line}" test)
      set(case_disabled ${disabled})
      if(test MATCHES "^DISABLED_")
        set(case_disabled TRUE)
      endif()
      _suite_tests_command(script add_test "${suite}.${test}" "${_EXECUTABLE}" "--gtest_filter=${suite}.${test}"
                           --gtest_also_run_disabled_tests)
      _suite_tests_command(script set_tests_properties "${suite}.${test}" PROPERTIES WORKING_DIRECTORY "${_WORKING_DIR}"
                           SKIP_REGULAR_EXPRESSION "${case_skip}" DISABLED ${case_disabled})
    endif()
  endforeach()

  # A renamed suite would quietly become one slow entry.
  foreach(wanted IN LISTS _PER_CASE_SUITES)
    if(NOT wanted IN_LIST seen_per_case)
      message(FATAL_ERROR "PER_CASE_SUITES names ${wanted}, which ${_EXECUTABLE} does not have")
    endif()
  endforeach()
  # Whole or not at all, for a ctest reading it beside this one.
  string(RANDOM LENGTH 8 tag)
  file(WRITE "${_CTEST_FILE}.${tag}" "${script}")
  file(RENAME "${_CTEST_FILE}.${tag}" "${_CTEST_FILE}")
endfunction()
