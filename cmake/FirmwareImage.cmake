# Builds BoardInitPeim.efi: every source under src/ compiled for
# i686-pc-windows-msvc and linked by lld-link against nothing.
find_program(FIRMWARE_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(FIRMWARE_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

# Flash is paid twice (the volume carries two copies): size first. The whole
# module is optimised at link time; the functions the emulator and the boot
# timeline find by name stay out of line (HARDWARE_PRIMITIVE, BOOT_STEP).
set(FIRMWARE_OPTIMIZATION -Oz -flto CACHE STRING "Optimisation flags of the firmware image's sources")
# Repeated instruction runs become shared functions; the code generator runs
# at link time under link-time optimisation, at compile time otherwise. The
# instructions the emulator handles are inline assembly, never outlined.
# At link time the inliner also takes only calls that cost nothing (96 bytes
# with the block layout below, docs/performance.md).
set(FIRMWARE_OUTLINER -mllvm -enable-machine-outliner)
set(FIRMWARE_CFLAGS
    --target=i686-pc-windows-msvc -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-unwind-tables -mno-sse -mno-mmx -mno-80387 -msoft-float ${FIRMWARE_OPTIMIZATION} ${FIRMWARE_OUTLINER}
    -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/src)
# DWARF in the objects: the shipped link drops it (/debug:none), the debug
# companion keeps it. Line tables only: with full debug information the
# link-time optimiser emits different code, and the companion must run the
# shipped bytes (tests/emu/debug_image_test.cpp).
list(APPEND FIRMWARE_CFLAGS -gdwarf -gline-tables-only)

file(GLOB_RECURSE FIRMWARE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
file(GLOB_RECURSE FIRMWARE_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h)

set(FIRMWARE_OBJECTS)
set(FIRMWARE_RELATIVE_SOURCES)
foreach(source ${FIRMWARE_SOURCES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${source})
  list(APPEND FIRMWARE_RELATIVE_SOURCES ${rel})
  string(REPLACE "/" "_" objname ${rel})
  set(object ${CMAKE_BINARY_DIR}/firmware/${objname}.obj)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/firmware
    COMMAND ${FIRMWARE_CLANG} ${FIRMWARE_CFLAGS} -c ${source} -o ${object}
    DEPENDS ${source} ${FIRMWARE_HEADERS}
    COMMENT "firmware: ${rel}"
    VERBATIM)
  list(APPEND FIRMWARE_OBJECTS ${object})
endforeach()

set(FIRMWARE_IMAGE ${CMAKE_BINARY_DIR}/BoardInitPeim.efi)
set(FIRMWARE_MAP ${CMAKE_BINARY_DIR}/BoardInitPeim.map)
set(FIRMWARE_SYMBOLS ${CMAKE_BINARY_DIR}/BoardInitPeim.symbols)
find_program(FIRMWARE_NM NAMES llvm-nm-14 llvm-nm REQUIRED)
# The image may not grow past this without meaning to: raise it on purpose,
# with the figures in docs/performance.md (`boardinit inspect --sizes`).
set(FIRMWARE_SIZE_CEILING 28672)
set(FIRMWARE_LINK_FLAGS
    /nologo /nodefaultlib /subsystem:efi_boot_service_driver /entry:PeimEntry /driver /dynamicbase /fixed:no
    /align:32 /filealign:32 /opt:ref /opt:icf /merge:.xdata=.rdata /mllvm:-enable-machine-outliner
    /mllvm:-inline-threshold=0 /mllvm:-enable-ext-tsp-block-placement)
# Section alignment equals file alignment so the file is already laid out
# as it executes in place; base relocations are kept for rebasing. Below a
# page, lld-link warns that an image not marked /driver "may not run": true
# of the Windows loader, which maps sections by page; the image is executed
# in place, and /driver changes no byte of it (see docs/performance.md).
add_custom_command(
  OUTPUT ${FIRMWARE_IMAGE} ${FIRMWARE_MAP} ${FIRMWARE_SYMBOLS}
  COMMAND ${FIRMWARE_LLD_LINK} ${FIRMWARE_LINK_FLAGS} /base:0 /debug:none /map:${FIRMWARE_MAP}
          /out:${FIRMWARE_IMAGE} ${FIRMWARE_OBJECTS}
  COMMAND ${CMAKE_COMMAND} -DNM=${FIRMWARE_NM} -DOUT=${FIRMWARE_SYMBOLS} "-DSOURCES=${FIRMWARE_RELATIVE_SOURCES}"
          "-DOBJECTS=${FIRMWARE_OBJECTS}" -P ${PROJECT_SOURCE_DIR}/cmake/SymbolOwners.cmake
  DEPENDS ${FIRMWARE_OBJECTS}
  COMMENT "firmware: linking BoardInitPeim.efi"
  VERBATIM)
# The debug companion: the same objects and link with the DWARF kept, every
# section at the shipped image's address (cmake/LinkDebugImage.cmake). Its
# functions carry no linkage names, which the debugger could not demangle,
# so that `break FruEepromRead` finds them.
set(FIRMWARE_DEBUG_IMAGE ${CMAKE_BINARY_DIR}/BoardInitPeim.debug.efi)
string(REPLACE ";" "|" link_flags "${FIRMWARE_LINK_FLAGS};/mllvm:-dwarf-linkage-names=Abstract")
string(REPLACE ";" "|" link_objects "${FIRMWARE_OBJECTS}")
add_custom_command(
  OUTPUT ${FIRMWARE_DEBUG_IMAGE}
  COMMAND ${CMAKE_COMMAND} -DLINKER=${FIRMWARE_LLD_LINK} -DFLAGS=${link_flags} -DOBJECTS=${link_objects}
          -DSHIPPED=${FIRMWARE_IMAGE} -DOUT=${FIRMWARE_DEBUG_IMAGE}
          -P ${PROJECT_SOURCE_DIR}/cmake/LinkDebugImage.cmake
  DEPENDS ${FIRMWARE_OBJECTS} ${FIRMWARE_IMAGE} ${PROJECT_SOURCE_DIR}/cmake/LinkDebugImage.cmake
  COMMENT "firmware: linking BoardInitPeim.debug.efi"
  VERBATIM)
add_custom_target(firmware ALL DEPENDS ${FIRMWARE_IMAGE} ${FIRMWARE_DEBUG_IMAGE})
