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
