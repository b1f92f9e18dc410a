# Flags of every object that runs on the bare processor: A32, ARMv7-A, soft float
# (the boot path runs before any FPU is on), no exceptions, RTTI or hosted library.
# No unaligned accesses: the decoder may run with the MMU off (strongly-ordered
# memory, where they fault) or on an older core of the processor table.
set(ORVANE_ARM_FLAGS -marm -march=armv7-a -mfloat-abi=soft -fno-short-enums)
set(ORVANE_FREESTANDING_CXX_FLAGS
  ${ORVANE_ARM_FLAGS} -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-threadsafe-statics -fno-use-cxa-atexit -fno-builtin -nostdlib
  -fno-common -ffunction-sections -fdata-sections -fno-stack-protector -mno-unaligned-access
  -O2 -Wall -Wextra)

# Compile options for a target of image code. Code reaches the globals of the unpack
# step through the address table (-fPIC, default visibility); everything else of the
# image is told so by its own flags (see image/CMakeLists.txt).
function(orvane_freestanding target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ORVANE_FREESTANDING_CXX_FLAGS} -fPIC>
    $<$<COMPILE_LANGUAGE:C>:${ORVANE_FREESTANDING_CXX_FLAGS} -fPIC>
    $<$<COMPILE_LANGUAGE:ASM>:${ORVANE_ARM_FLAGS}>)
  target_include_directories(${target} PRIVATE ${ORVANE_ROOT})
endfunction()

# orvane_bare_program(NAME LINKER_SCRIPT SCRIPT COMMENT TEXT SOURCES FILE...): a test
# program for the bare processor, linked alone by its own script into
# <binary dir>/NAME.elf (target NAME-elf, which takes the program's compile options)
# and copied to the raw binary NAME.bin that QEMU starts (target NAME).
function(orvane_bare_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LINKER_SCRIPT;COMMENT" "SOURCES")
  set(elf ${name}-elf)
  add_executable(${elf} ${arg_SOURCES})
  target_include_directories(${elf} PRIVATE ${ORVANE_ROOT})
  target_link_options(${elf} PRIVATE
    ${ORVANE_ARM_FLAGS} -nostdlib -nostartfiles -static
    -T ${arg_LINKER_SCRIPT} -Wl,--build-id=none)
  set_target_properties(${elf} PROPERTIES
    OUTPUT_NAME ${name}.elf SUFFIX ""
    LINK_DEPENDS ${arg_LINKER_SCRIPT})

  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${elf}> ${bin}
    DEPENDS ${elf}
    COMMENT "${arg_COMMENT}")
  add_custom_target(${name} ALL DEPENDS ${bin})
endfunction()
