# ctest entries for a GoogleTest binary: one per gtest suite, and one per
# case for the suites named in PER_CASE_SUITES. The binary is listed when
# ctest reads the tests (cmake/SuiteTestsAdd.cmake), again whenever it was
# rebuilt, as GoogleTest's own discovery does in its PRE_TEST mode.
#
#   boardinit_suite_tests(TARGET [DISCOVERY_TIMEOUT seconds] [PER_CASE_SUITES suite...])
set(_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SuiteTestsAdd.cmake)

function(boardinit_suite_tests TARGET)
  cmake_parse_arguments(PARSE_ARGV 1 "" "" "DISCOVERY_TIMEOUT" "PER_CASE_SUITES")
  if(NOT _DISCOVERY_TIMEOUT)
    set(_DISCOVERY_TIMEOUT 5)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_suites")
  string(CONCAT include_content
    "if(EXISTS [==[$<TARGET_FILE:${TARGET}>]==])\n"
    "  if(NOT EXISTS [==[${base}_tests.cmake]==] OR\n"
    "     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${TARGET}>]==] OR\n"
    "     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${_SUITE_TESTS_SCRIPT}]==] OR\n"
    "     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${_SUITE_TESTS_SCRIPT}]==])\n"
    "    boardinit_suite_tests_impl(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${TARGET}>]==]\n"
    "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      PER_CASE_SUITES [==[${_PER_CASE_SUITES}]==]\n"
    "      CTEST_FILE [==[${base}_tests.cmake]==]\n"
    "      DISCOVERY_TIMEOUT [==[${_DISCOVERY_TIMEOUT}]==])\n"
    "  endif()\n"
    "  include([==[${base}_tests.cmake]==])\n"
    "else()\n"
    "  add_test(${TARGET}_NOT_BUILT ${TARGET}_NOT_BUILT)\n"
    "endif()\n")
  # Generated files are rewritten only when they change: a changed list or
  # binary path lists the binary again.
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${include_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
