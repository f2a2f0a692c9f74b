# libFuzzer targets: every input the module does not control. The host code
# is compiled with coverage instrumentation (fuzzer-no-link) in this build;
# ctest runs each fuzzer for a short fixed number of inputs over its seeds.
# With FUZZING_ENGINE_FLAGS the engine links them instead, and only the
# fuzzers are wanted (target `fuzzers`; their names in fuzzers.txt).
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(FUZZ_SMOKE_RUNS 300 CACHE STRING "inputs each fuzzer runs in the test suite")
if(FUZZING_ENGINE_FLAGS)
  separate_arguments(FUZZ_LINK_FLAGS UNIX_COMMAND "${FUZZING_ENGINE_FLAGS}")
else()
  set(FUZZ_LINK_FLAGS -fsanitize=fuzzer)
endif()
set(FUZZ_NAMES)
foreach(source ${FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  list(APPEND FUZZ_NAMES ${name})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE boardinit_sim boardinit_image)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${FUZZ_COVERAGE})
  target_link_options(${name} PRIVATE ${FUZZ_LINK_FLAGS})
  if(NOT BOARDINIT_TESTS)
    continue()
  endif()
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  # A dictionary next to the target (fuzz/NAME.dict) is used when there is one.
  set(dict "")
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/${name}.dict)
    set(dict "-dict=${PROJECT_SOURCE_DIR}/fuzz/${name}.dict")
  endif()
  add_test(NAME ${name}_smoke
           COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -runs=${FUZZ_SMOKE_RUNS} -seed=1 ${dict} '${work}' '${seeds}'")
endforeach()
add_custom_target(fuzzers DEPENDS ${FUZZ_NAMES})
string(REPLACE ";" "\n" fuzz_list "${FUZZ_NAMES}")
file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${fuzz_list}\n")

# The cluster engine's build script run as the engine runs it, without a
# container: its own build folder, every fuzzer linked with the engine's
# flags, then each one briefly on its packed seeds with its options.
if(BOARDINIT_TESTS AND NOT FUZZING_ENGINE_FLAGS)
  set(CFL_JOBS 8 CACHE STRING "build jobs of the cluster-engine build test")
  set(cfl_dir ${CMAKE_BINARY_DIR}/clusterfuzzlite)
  add_test(NAME clusterfuzzlite_build
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fuzz/clusterfuzzlite_build.sh
                   ${PROJECT_SOURCE_DIR} ${cfl_dir} ${CFL_JOBS} ${FUZZ_NAMES})
  set_tests_properties(clusterfuzzlite_build PROPERTIES PROCESSORS 4 TIMEOUT 1200)
endif()
