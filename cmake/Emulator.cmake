# The emulation backend: the firmware image itself runs under a 32-bit CPU
# emulation library (Debian's i386 multiarch build, see scripts/install-deps.sh)
# against the same foundation and machine as the host build.
find_library(UNICORN_I386 NAMES libunicorn.so.2 unicorn PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
find_library(CAPSTONE_I386 NAMES libcapstone.so.4 capstone PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
find_path(UNICORN_INCLUDE unicorn/unicorn.h REQUIRED)
find_path(CAPSTONE_INCLUDE capstone/capstone.h REQUIRED)

file(GLOB_RECURSE EMU_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/emu/*.cpp)
add_library(boardinit_emu STATIC ${EMU_SOURCES})
target_include_directories(boardinit_emu PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(boardinit_emu SYSTEM PRIVATE ${UNICORN_INCLUDE} ${CAPSTONE_INCLUDE})
target_link_libraries(boardinit_emu PUBLIC boardinit_sim boardinit_image ${UNICORN_I386} ${CAPSTONE_I386})
target_compile_definitions(boardinit_emu PUBLIC BOARDINIT_DEFAULT_IMAGE="${FIRMWARE_IMAGE}")

target_link_libraries(boardinit PRIVATE boardinit_emu)
# `boardinit coverage` cuts the image's code into blocks with the disassembler.
target_include_directories(boardinit SYSTEM PRIVATE ${CAPSTONE_INCLUDE})
add_dependencies(boardinit firmware)
if(BOARDINIT_TESTS)
  target_link_libraries(boardinit_tests PRIVATE boardinit_emu)
  # The site tests sweep the image's code with the disassembler.
  target_include_directories(boardinit_tests SYSTEM PRIVATE ${CAPSTONE_INCLUDE})
  # The emulation tests compare whole reports of both backends.
  file(GLOB REPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/boardinit/*Report.cpp
                                        ${PROJECT_SOURCE_DIR}/tools/boardinit/ReportText.cpp
                                        ${PROJECT_SOURCE_DIR}/tools/boardinit/layouts/*.cpp)
  target_sources(boardinit_tests PRIVATE ${REPORT_SOURCES})
  add_test(NAME emulated_report_matches_schema
           COMMAND ${SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/tests/runner/validate_report.py $<TARGET_FILE:boardinit>
                   ${PROJECT_SOURCE_DIR}/docs/report-schema.json --reports ${SCENARIO_REPORTS}/emulated
                   ${SCENARIO_FILES})
  set_tests_properties(emulated_report_matches_schema PROPERTIES ENVIRONMENT "BOARDINIT_BOOT_ARGS=--image"
                       FIXTURES_REQUIRED reports_emulated)
  # Host build against image on a fixed set of generated machines (3-16 of
  # seed 1, some 13 s under the sanitizers; machine 2 trains four modules'
  # memory for 18 million instructions); long runs take more machines and
  # other seeds (docs/reliability.md).
  add_test(NAME host_and_image_agree_on_generated_machines
           COMMAND $<TARGET_FILE:boardinit> diff --generate 14 --first 3 --seed 1 --no-long-waits --quiet
                   --library ${PROJECT_SOURCE_DIR}/scenarios)
  # Every function of the image the scenario library ran still runs (the
  # stuck-SMBus scenario's eleven virtual seconds are most of its time). After
  # an intended change:
  #   cmake --build --preset default --target update-reached-functions
  set(REACHED_FUNCTIONS ${PROJECT_SOURCE_DIR}/tests/baseline/reached-functions.txt)
  add_test(NAME image_functions_stay_reached
           COMMAND $<TARGET_FILE:boardinit> coverage --library ${PROJECT_SOURCE_DIR}/scenarios
                   --expect-reached ${REACHED_FUNCTIONS})
  # It boots the library on up to four threads.
  set_tests_properties(image_functions_stay_reached PROPERTIES PROCESSORS 4)
  # The check itself: a function that never runs, and one the image does not have.
  add_test(NAME image_coverage_names_lost_functions
           COMMAND $<TARGET_FILE:boardinit> coverage
                   --expect-reached ${PROJECT_SOURCE_DIR}/tests/runner/data/unreached-functions.txt)
  set_tests_properties(image_coverage_names_lost_functions PROPERTIES PASS_REGULAR_EXPRESSION
    "no longer reached: ResetSystem\nboardinit: no longer reached: NoSuchFunction \\(no function of that name in the image\\)")
  add_test(NAME firmware_image_within_size_ceiling
           COMMAND boardinit inspect --sizes --ceiling ${FIRMWARE_SIZE_CEILING} ${FIRMWARE_IMAGE})
  # Debian's debugger against the runner's remote target.
  find_program(GDB_PROGRAM NAMES gdb REQUIRED)
  add_test(NAME gdb_session
           COMMAND ${SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/tests/runner/gdb_session.py $<TARGET_FILE:boardinit>
                   ${FIRMWARE_DEBUG_IMAGE} ${GDB_PROGRAM})
  set_tests_properties(gdb_session PROPERTIES TIMEOUT 45)
endif()

add_custom_target(update-reached-functions
  COMMAND $<TARGET_FILE:boardinit> coverage --library ${PROJECT_SOURCE_DIR}/scenarios
          --write-reached ${PROJECT_SOURCE_DIR}/tests/baseline/reached-functions.txt
  DEPENDS boardinit firmware
  COMMENT "recording the image's functions the scenario library reaches into tests/baseline/reached-functions.txt"
  VERBATIM)

# Emulated boots and guest instructions per second (Google Benchmark, i386 build).
find_library(BENCHMARK_I386 NAMES libbenchmark.so benchmark PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
if(BENCHMARK_I386)
  add_executable(boardinit_emu_bench ${PROJECT_SOURCE_DIR}/bench/emu_boot_bench.cpp)
  target_link_libraries(boardinit_emu_bench PRIVATE boardinit_emu ${BENCHMARK_I386} pthread)
  # The engine's own rate on a loop with no hooks, beside the boots.
  target_include_directories(boardinit_emu_bench SYSTEM PRIVATE ${UNICORN_INCLUDE})
  target_compile_definitions(boardinit_emu_bench PRIVATE BOARDINIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(boardinit_emu_bench firmware)
endif()
