# Every scenario's boot, on the host build and as the emulated image, against
# the reduction checked in under tests/baseline/expected/: one test per
# scenario and build so that a failure names both. The reports are kept for
# the report-schema tests, which would otherwise boot the same commands
# again (the stuck-SMBus machine for most of a minute emulated). After an
# intended change:
#   cmake --build --preset default --target update-scenario-baseline
set(SCENARIO_BASELINE ${PROJECT_SOURCE_DIR}/tests/baseline/scenario_baseline.py)
set(SCENARIO_REPORTS ${CMAKE_BINARY_DIR}/scenario-reports)
foreach(scenario ${SCENARIO_FILES})
  get_filename_component(scenario_name ${scenario} NAME_WE)
  foreach(mode host emulated)
    add_test(NAME scenario_baseline.${mode}.${scenario_name}
             COMMAND ${SYSTEM_PYTHON} ${SCENARIO_BASELINE} check $<TARGET_FILE:boardinit> ${FIRMWARE_IMAGE}
                     --mode ${mode} --save ${SCENARIO_REPORTS} ${scenario})
    set_tests_properties(scenario_baseline.${mode}.${scenario_name} PROPERTIES FIXTURES_SETUP reports_${mode})
  endforeach()
endforeach()
add_custom_target(update-scenario-baseline
  COMMAND ${SYSTEM_PYTHON} ${SCENARIO_BASELINE} update $<TARGET_FILE:boardinit> ${FIRMWARE_IMAGE} ${SCENARIO_FILES}
  DEPENDS boardinit firmware
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "recording every scenario's boot into tests/baseline/expected/"
  VERBATIM)
