# The host build: the module's sources compiled -m32 for Linux and linked
# against the simulated platform. Pointers are 32 bits as in the image.
add_compile_options(-m32 -Wall -Wextra -Werror -Wno-unused-parameter)
add_link_options(-m32)

if(BOARDINIT_SANITIZE)
  # The foundation and the module call each other through IA-32 ABI thunks,
  # as firmware does, so the function-type check cannot apply.
  set(SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_compile_options(${SANITIZER_FLAGS} -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/sanitizer-ignorelist.txt)
  add_link_options(${SANITIZER_FLAGS})
endif()

# Coverage instrumentation goes only to the code the fuzzers explore: the
# module, the foundation and the image library. Not to the tests, GoogleTest
# or the runner, which would pay for it on every branch, nor to the device
# models and the host backend, whose address decoding on every access cost
# the fuzzers more (libFuzzer weighs every feature of every input) than the
# module's own coverage leaves them to learn.
set(FUZZ_COVERAGE "")
if(BOARDINIT_FUZZ AND NOT FUZZING_ENGINE_FLAGS AND NOT BOARDINIT_COVERAGE)
  # (The coverage build's fuzzers only replay corpora: no guidance needed,
  # and without the sanitizers' runtime nothing would define its hooks.)
  set(FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
elseif(FUZZING_ENGINE_FLAGS)
  # An outside engine's build: its CFLAGS/CXXFLAGS carry the sanitizer and
  # coverage flags. The function-type check cannot apply across the ABI
  # thunks (above), and the module has no RTTI for the vptr check.
  add_compile_options(-fno-sanitize=function,vptr)
  add_link_options(-fno-sanitize=function,vptr)
endif()

if(BOARDINIT_COVERAGE)
  # Source-based coverage of the host build (scripts/source-coverage.sh).
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()

file(GLOB_RECURSE MODULE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER MODULE_SOURCES EXCLUDE REGEX "/src/platform/ia32/")
add_library(boardinit_module STATIC ${MODULE_SOURCES})
target_include_directories(boardinit_module PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(boardinit_module PRIVATE ${FUZZ_COVERAGE})
# Same language rules as the image; exceptions stay possible only so that
# the simulator can end a boot (reset, dead loop) from inside module code.
target_compile_options(boardinit_module PRIVATE -fno-rtti -ffreestanding -fno-threadsafe-statics)
# Entries and exits of the module's steps feed the runner's virtual-time timeline.
target_compile_options(boardinit_module PRIVATE -finstrument-functions-after-inlining)

file(GLOB_RECURSE SIM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/*.cpp)
list(FILTER SIM_SOURCES EXCLUDE REGEX "/sim/emu/")
# The slowest to compile first, so that a parallel build starts them first.
set(SIM_SLOW_SOURCES sim/scenario/MachineDescription.cpp sim/scenario/Toml.cpp sim/scenario/MachineGenerator.cpp
                     sim/reliability/StuckDevices.cpp sim/machine/StandardMachine.cpp sim/host/HostBackend.cpp)
list(TRANSFORM SIM_SLOW_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(REMOVE_ITEM SIM_SOURCES ${SIM_SLOW_SOURCES})
list(PREPEND SIM_SOURCES ${SIM_SLOW_SOURCES})
add_library(boardinit_sim STATIC ${SIM_SOURCES})
target_compile_options(boardinit_sim PRIVATE ${FUZZ_COVERAGE})
if(FUZZ_COVERAGE)
  set(MODEL_SOURCES ${SIM_SOURCES})
  list(FILTER MODEL_SOURCES INCLUDE REGEX "/sim/(machine|host)/")
  set_source_files_properties(${MODEL_SOURCES} PROPERTIES COMPILE_OPTIONS
                              -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
endif()
target_include_directories(boardinit_sim PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
# The TOML parser is compiled once, in sim/scenario/Toml.cpp.
target_compile_definitions(boardinit_sim PUBLIC TOML_HEADER_ONLY=0)
target_link_libraries(boardinit_sim PUBLIC boardinit_module)
# The module's host build reaches its primitives and the step hooks in the
# simulator; the two archives depend on each other.
target_link_libraries(boardinit_module INTERFACE boardinit_sim)

file(GLOB_RECURSE IMAGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/image/*.cpp)
add_library(boardinit_image STATIC ${IMAGE_SOURCES})
target_compile_options(boardinit_image PRIVATE ${FUZZ_COVERAGE})
target_include_directories(boardinit_image PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
# Machine descriptions build firmware volumes.
target_link_libraries(boardinit_sim PUBLIC boardinit_image)

file(GLOB_RECURSE RUNNER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/boardinit/*.cpp)
add_executable(boardinit ${RUNNER_SOURCES})
target_link_libraries(boardinit PRIVATE boardinit_sim boardinit_image)
target_include_directories(boardinit PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(boardinit PRIVATE BOARDINIT_VERSION="${PROJECT_VERSION}")

if(BOARDINIT_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with the same flags (-m32, sanitizers).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(cmake/SuiteTests.cmake)

  file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.cpp)
  add_executable(boardinit_tests ${TEST_SOURCES} ${PROJECT_SOURCE_DIR}/src/platform/ia32/CompilerRuntime.cpp)
  target_link_libraries(boardinit_tests PRIVATE boardinit_sim boardinit_image GTest::gtest_main GTest::gmock)
  target_include_directories(boardinit_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(boardinit_tests PRIVATE
      BOARDINIT_IMAGE="${FIRMWARE_IMAGE}" BOARDINIT_DEBUG_IMAGE="${FIRMWARE_DEBUG_IMAGE}" BOARDINIT_MAP="${FIRMWARE_MAP}" BOARDINIT_RUNNER="$<TARGET_FILE:boardinit>"
      BOARDINIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(boardinit_tests firmware boardinit)
  # One ctest entry per gtest suite: a sanitized test process costs ~0.2 s
  # to start and stop, more than most tests take. A suite whose cases each
  # boot whole machines slowly (over ~20 s together in a junit run) keeps an
  # entry per case, so that ctest -j spreads it and a timeout names the case.
  # Parameterized cases are named by their instantiations' name generators.
  boardinit_suite_tests(boardinit_tests DISCOVERY_TIMEOUT 60
                        PER_CASE_SUITES Scenarios/EmulatedBoot Scenarios/FaultInjection Faults/StuckDevice
                                        Faults/StuckBusy Modules/SpdReading)

  # Debian's interpreter, which has python3-jsonschema.
  find_program(SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  file(GLOB SCENARIO_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scenarios/*.toml)
  include(cmake/ScenarioBaseline.cmake)
  add_test(NAME report_matches_schema
           COMMAND ${SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/tests/runner/validate_report.py $<TARGET_FILE:boardinit>
                   ${PROJECT_SOURCE_DIR}/docs/report-schema.json --reports ${SCENARIO_REPORTS}/host ${SCENARIO_FILES})
  set_tests_properties(report_matches_schema PROPERTIES FIXTURES_REQUIRED reports_host)
  # The floors of src/ (docs/architecture.md): no unit or folder includes one that includes it.
  find_file(INCLUDE_GRAPH include-graph
            PATHS ${PROJECT_SOURCE_DIR}/../shared/tools /work/shared/tools NO_DEFAULT_PATH)
  if(INCLUDE_GRAPH)
    add_test(NAME include_graph_has_no_cycle COMMAND ${SYSTEM_PYTHON} ${INCLUDE_GRAPH} src
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  else()
    add_test(NAME include_graph_has_no_cycle
             COMMAND ${CMAKE_COMMAND} -E echo "include-graph not found in ../shared/tools beside the project")
    set_tests_properties(include_graph_has_no_cycle PROPERTIES WILL_FAIL TRUE)
  endif()
  add_test(NAME module_sources_are_freestanding
           COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
                   -P ${PROJECT_SOURCE_DIR}/cmake/FreestandingCheck.cmake)
  add_test(NAME test_names_are_readable
           COMMAND ${SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/tests/runner/check_test_names.py
                   $<TARGET_FILE:boardinit_tests> ${CMAKE_BINARY_DIR})
  add_test(NAME sources_explain_themselves
           COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/WordingCheck.cmake)
endif()

if(BOARDINIT_FUZZ)
  include(cmake/Fuzzers.cmake)
endif()
