# Debian packages made by CPack (`cpack -G DEB` in the build folder): the
# runtime package (libraries, ostx, udev rule) and the development package
# (header, CMake and pkg-config files, emulated camera, examples, reference),
# the Python package and, where it is built, the INDI driver.
set(CPACK_PACKAGE_NAME ostrix)
set(CPACK_PACKAGE_VENDOR "ostrix developers")
set(CPACK_PACKAGE_CONTACT "ostrix developers <ostrix@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SDK for scientific sCMOS and CCD cameras")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime development python)
if(TARGET indi_ostrix_ccd)
  list(APPEND CPACK_COMPONENTS_ALL indi)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Where dpkg-shlibdeps finds the packages' own libraries (the build folders).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/emu)

set(OSTX_DEB_RUNTIME libostrix${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${OSTX_DEB_RUNTIME})
# libusb is not a needed library of libostrix, so shlibdeps cannot see it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libusb-1.0-0")
# shlibs for the packages that link the libraries; the emulator's private
# libraries carry no version and are left out of it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "camera SDK: runtime libraries and the ostx tool\n The OSTX interface (libostrix) to list, open, configure and read\n scientific cameras over USB or a fibre host adapter, stream frames to\n disk and trace every call; libkroalgo for unpacking, merges, statistics,\n FITS and TIFF; the ostx command-line tool and a udev rule giving the\n user at the seat access to the cameras.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libostrix-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${OSTX_DEB_RUNTIME} (= ${PROJECT_VERSION}), libusb-1.0-0-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "camera SDK: development files and emulated cameras\n The header ostrix.h, CMake and pkg-config files, the API reference and\n C examples, and the emulated camera library that stands in for\n libusb-1.0 so that programs can be tested without hardware.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ostrix)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${OSTX_DEB_RUNTIME} (= ${PROJECT_VERSION}), python3, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-matplotlib, libostrix-dev")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "camera SDK: Python interface\n Cameras as Python objects with their settings as properties, frames\n captured straight into numpy arrays, raw frame files and stream run\n directories read back as arrays.")

set(CPACK_DEBIAN_INDI_PACKAGE_NAME indi-ostrix)
set(CPACK_DEBIAN_INDI_PACKAGE_SECTION science)
set(CPACK_DEBIAN_INDI_PACKAGE_DEPENDS "${OSTX_DEB_RUNTIME} (= ${PROJECT_VERSION}), indi-bin")
set(CPACK_DEBIAN_INDI_PACKAGE_SUGGESTS "libostrix-dev")
set(CPACK_COMPONENT_INDI_DESCRIPTION
    "camera SDK: INDI driver\n Every camera the SDK lists as an INDI CCD device, served by indiserver:\n exposure, binning, region of interest, gain, cooling and the cameras'\n own settings, with FITS upload. With the development package it also\n serves emulated cameras (OSTX_INDI_EMULATE).")
include(CPack)
