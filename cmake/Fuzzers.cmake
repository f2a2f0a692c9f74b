# libFuzzer targets: every input the module does not control. The host code
# is compiled with coverage instrumentation (fuzzer-no-link) in this build;
# ctest runs each fuzzer for a short fixed number of inputs over its seeds.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(FUZZ_SMOKE_RUNS 300 CACHE STRING "inputs each fuzzer runs in the test suite")
# Whole machines boot slowly (the stuck-SMBus and memory-training seeds take
# seconds each under the sanitizers): fewer inputs beyond the seeds.
set(FUZZ_SMOKE_RUNS_fuzz_machine 30)
foreach(source ${FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE boardinit_sim boardinit_image)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE BOARDINIT_SCENARIOS="${PROJECT_SOURCE_DIR}/scenarios")
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  # A dictionary next to the target (fuzz/NAME.dict) is used when there is one.
  set(dict "")
  if(EXISTS ${PROJECT_SOURCE_DIR}/fuzz/${name}.dict)
    set(dict "-dict=${PROJECT_SOURCE_DIR}/fuzz/${name}.dict")
  endif()
  set(runs ${FUZZ_SMOKE_RUNS})
  if(DEFINED FUZZ_SMOKE_RUNS_${name})
    set(runs ${FUZZ_SMOKE_RUNS_${name}})
  endif()
  add_test(NAME ${name}_smoke
           COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -runs=${runs} -seed=1 ${dict} '${work}' '${seeds}'")
endforeach()
