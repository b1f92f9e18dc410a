# The UEFI stub's freestanding sources, compiled into the boot image and, for the host
# tests, into the library orvane_uefi.
set(ORVANE_UEFI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/boot_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/char_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framebuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics_option.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handoff_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/number_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci_dma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rng_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stub_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpm_log.cpp
)
