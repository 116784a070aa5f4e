# What `cmake --install` puts in place, the packages consumers find it by, the
# API reference and the Debian packages. Two install components: "runtime"
# (the libraries, the tools, the udev rule, the man page) and "development"
# (header, CMake and pkg-config files, the emulated camera, examples,
# reference).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The emulated camera sits in a private folder so that its libusb functions
# never shadow the system's libusb for programs that did not ask for it.
set(OSTX_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ostrix)
set(OSTX_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ostrix)

# libostrix finds libkroalgo beside itself also in a prefix the loader does
# not search; the tools find the libraries they open by name.
file(RELATIVE_PATH ostx_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(ostrix PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kroalgo ostrix LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(TARGETS kroalgo ostrix LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/include/ostrix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set_target_properties(ostx PROPERTIES INSTALL_RPATH "$ORIGIN/${ostx_bin_to_lib};$ORIGIN/${ostx_bin_to_lib}/ostrix")
install(TARGETS ostx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS ostx-synth RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
# Manual pages are installed compressed, without a time stamp; each with its tool.
foreach(page ostx:runtime ostx-synth:development)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 name)
  list(GET page 1 component)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.1.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/${name}.1 > ${PROJECT_BINARY_DIR}/${name}.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${name}.1)
  list(APPEND ostx_man_pages ${PROJECT_BINARY_DIR}/${name}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(ostx_man ALL DEPENDS ${ostx_man_pages})
# The INDI driver and the driver list INDI clients offer it from.
if(TARGET indi_ostrix_ccd)
  set_target_properties(indi_ostrix_ccd PROPERTIES INSTALL_RPATH "$ORIGIN/${ostx_bin_to_lib};$ORIGIN/${ostx_bin_to_lib}/ostrix")
  install(TARGETS indi_ostrix_ccd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT indi)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/indi_ostrix.xml.in ${PROJECT_BINARY_DIR}/indi_ostrix.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/indi_ostrix.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/indi COMPONENT indi)
endif()
# Cameras and adapter nodes for the user at the seat, without root.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-ostrix.rules DESTINATION lib/udev/rules.d COMPONENT runtime)

# ostx names the emulator's libc interposer (it passes every call on until an
# emulator registers), so the interposer comes with the tool; the emulator
# itself is for developers.
set_target_properties(ostxemu PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ostxemu_nodes LIBRARY DESTINATION ${OSTX_PRIVATE_LIBDIR} COMPONENT runtime)
install(TARGETS ostxemu LIBRARY DESTINATION ${OSTX_PRIVATE_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/emu/control/EmuControl.h
        DESTINATION ${OSTX_PRIVATE_LIBDIR}/include/emu/control COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/emu/adapter/EmuAdapterControl.h
        DESTINATION ${OSTX_PRIVATE_LIBDIR}/include/emu/adapter COMPONENT development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT development)

# The CMake package: imported targets ostrix::ostrix, ostrix::kroalgo and
# ostrix::emu, found relative to the config file so the prefix can move.
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ostrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ostrixConfig.cmake INSTALL_DESTINATION ${OSTX_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR OSTX_PRIVATE_LIBDIR)
# A new major version breaks callers; any later minor version serves.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ostrixConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ostrixConfig.cmake ${PROJECT_BINARY_DIR}/ostrixConfigVersion.cmake
        DESTINATION ${OSTX_CMAKEDIR} COMPONENT development)

# Found relative to the file, so that a moved or temporary prefix still works.
file(RELATIVE_PATH OSTX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" OSTX_PC_TO_PREFIX "${OSTX_PC_TO_PREFIX}")
foreach(pc ostrix kroalgo ostrix-emu)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()

# The API reference from the public header's comments; a warning (an entry
# point, record or value left undocumented) fails the target.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(OSTX_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${OSTX_DOCS_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${DOXYGEN_EXECUTABLE} ${OSTX_DOCS_DIR}/Doxyfile
    WORKING_DIRECTORY ${OSTX_DOCS_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/include/ostrix.h ${PROJECT_SOURCE_DIR}/docs/mainpage.md
    COMMENT "API reference (Doxygen)")
  install(DIRECTORY ${OSTX_DOCS_DIR}/html DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development OPTIONAL)
endif()

# The Python package, which finds the libraries relative to itself.
set(OSTX_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Folder of the Python package under the prefix")
file(RELATIVE_PATH OSTX_PY_TO_LIBDIR /${OSTX_PYTHON_DIR}/ostrix /${CMAKE_INSTALL_LIBDIR})
configure_file(${PROJECT_SOURCE_DIR}/python/ostrix/_paths.py.in ${PROJECT_BINARY_DIR}/python/_paths.py @ONLY)
file(GLOB ostx_python_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/ostrix/*.py)
install(FILES ${ostx_python_sources} ${PROJECT_BINARY_DIR}/python/_paths.py
        DESTINATION ${OSTX_PYTHON_DIR}/ostrix COMPONENT python)
install(FILES ${PROJECT_SOURCE_DIR}/python/examples/show_frame.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/python
        COMPONENT python)

include(${PROJECT_SOURCE_DIR}/cmake/OstxPackaging.cmake)
