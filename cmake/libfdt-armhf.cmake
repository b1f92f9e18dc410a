# The image links Debian's armhf build of libfdt (a static, Thumb-2, position-
# independent library). The armhf -dev package cannot be installed beside the host
# one, so it is downloaded and unpacked into the build tree. Its files are found by
# name, not by a multiarch folder written here.
set(ORVANE_LIBFDT_ROOT ${CMAKE_BINARY_DIR}/libfdt-armhf)
file(GLOB_RECURSE _fdt_lib ${ORVANE_LIBFDT_ROOT}/*/libfdt.a)
if(NOT _fdt_lib)
  file(MAKE_DIRECTORY ${ORVANE_LIBFDT_ROOT}/deb)
  execute_process(COMMAND apt-get download libfdt-dev:armhf
    WORKING_DIRECTORY ${ORVANE_LIBFDT_ROOT}/deb RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(GLOB _deb ${ORVANE_LIBFDT_ROOT}/deb/libfdt-dev_*_armhf.deb)
  if(NOT _deb)
    message(FATAL_ERROR "could not download libfdt-dev:armhf (run scripts/setup first): ${err}")
  endif()
  execute_process(COMMAND dpkg-deb -x ${_deb} ${ORVANE_LIBFDT_ROOT}/tree RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not unpack ${_deb}")
  endif()
  file(GLOB_RECURSE _fdt_lib ${ORVANE_LIBFDT_ROOT}/*/libfdt.a)
endif()
file(GLOB_RECURSE _fdt_hdr ${ORVANE_LIBFDT_ROOT}/*/libfdt.h)
list(GET _fdt_lib 0 ORVANE_LIBFDT_ARCHIVE)
list(GET _fdt_hdr 0 _fdt_hdr)
get_filename_component(ORVANE_LIBFDT_INCLUDE ${_fdt_hdr} DIRECTORY)
message(STATUS "libfdt for the image: ${ORVANE_LIBFDT_ARCHIVE}")
