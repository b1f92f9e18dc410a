# Freestanding sources of the unpack step; the image build and the host library
# compile the same list.
set(ORVANE_UNPACK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/arena.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_bcj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_lzma2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_lzma.cpp)
