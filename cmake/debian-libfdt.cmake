# Debian's libfdt for another architecture (ORVANE_LIBFDT_ARCH: armhf for the image,
# i386 for the 32-bit host tests), fetched with apt-get download and unpacked into the
# build tree, since its -dev package cannot be installed beside the host one. Its files
# are found by name, not by a multiarch folder written here. Sets ORVANE_LIBFDT_ARCHIVE
# and ORVANE_LIBFDT_INCLUDE.
set(_fdt_root ${CMAKE_BINARY_DIR}/libfdt-${ORVANE_LIBFDT_ARCH})
file(GLOB_RECURSE _fdt_lib ${_fdt_root}/*/libfdt.a)
if(NOT _fdt_lib)
  file(MAKE_DIRECTORY ${_fdt_root}/deb)
  execute_process(COMMAND apt-get download libfdt-dev:${ORVANE_LIBFDT_ARCH}
    WORKING_DIRECTORY ${_fdt_root}/deb RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(GLOB _deb ${_fdt_root}/deb/libfdt-dev_*_${ORVANE_LIBFDT_ARCH}.deb)
  if(NOT _deb)
    message(FATAL_ERROR "could not download libfdt-dev:${ORVANE_LIBFDT_ARCH} (run scripts/setup first): ${err}")
  endif()
  execute_process(COMMAND dpkg-deb -x ${_deb} ${_fdt_root}/tree RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not unpack ${_deb}")
  endif()
  file(GLOB_RECURSE _fdt_lib ${_fdt_root}/*/libfdt.a)
endif()
file(GLOB_RECURSE _fdt_hdr ${_fdt_root}/*/libfdt.h)
list(GET _fdt_lib 0 ORVANE_LIBFDT_ARCHIVE)
list(GET _fdt_hdr 0 _fdt_hdr)
get_filename_component(ORVANE_LIBFDT_INCLUDE ${_fdt_hdr} DIRECTORY)
message(STATUS "libfdt for ${ORVANE_LIBFDT_ARCH}: ${ORVANE_LIBFDT_ARCHIVE}")
