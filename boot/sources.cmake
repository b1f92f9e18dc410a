# The boot road's sources as they go into the image.
set(ORVANE_BOOT_ASM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry.S
  ${CMAKE_CURRENT_LIST_DIR}/cpuops.S
  ${CMAKE_CURRENT_LIST_DIR}/handoff.S
  ${CMAKE_CURRENT_LIST_DIR}/hyp.S
  ${CMAKE_CURRENT_LIST_DIR}/fdt_guard.S)
set(ORVANE_BOOT_CXX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ram_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decompress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libc.cpp)
