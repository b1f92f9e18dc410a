# The UEFI stub's freestanding sources, compiled into the boot image and, for the host
# tests, into the library orvane_uefi.
set(ORVANE_UEFI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/console/char_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/number_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics/framebuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handoff/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handoff/handoff_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handoff/pci_dma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inputs/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inputs/initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inputs/secure_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory/kernel_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options/boot_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options/graphics_option.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options/load_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stub_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tables/cpu_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tables/rng_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tables/tpm_log.cpp
)
