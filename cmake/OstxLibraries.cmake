# The layers of the two product libraries, one target each, and the libraries
# made of them. Every layer sees the public header and the source root, and
# names a header by its layer ("device/CKROCamDevice.h"); which layer may
# include which is checked by scripts/check_layers.py (a test of every build):
#
#   api -> device -> connection -> streaming/pool -> common
#          device -> streaming  -> streaming/pool
#          device -> algo (libkroalgo)              -> common
#
# common/ is compiled into both libraries; one instance per process.

# ostx_layer(NAME FOLDER... [LINKS targets...]): the folders' sources as an
# object library, or an interface target while a folder has none yet.
function(ostx_layer name)
  cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS L_UNPARSED_ARGUMENTS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} OBJECT ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} ${scope} ${L_LINKS})
endfunction()

# The object files of layer targets that have sources.
function(ostx_layer_objects out)
  set(objects "")
  foreach(layer IN LISTS ARGN)
    get_target_property(type ${layer} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      list(APPEND objects $<TARGET_OBJECTS:${layer}>)
    endif()
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

ostx_layer(ostx_common common LINKS pthread)
ostx_layer(ostx_algo algo LINKS ostx_common)
# The image loops are written to be vectorised by the compiler; every build
# type vectorises them alike, so that the tests check the code that runs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ostx_algo PRIVATE -fvect-cost-model=dynamic)
endif()

add_library(kroalgo SHARED $<TARGET_OBJECTS:ostx_algo> $<TARGET_OBJECTS:ostx_common>)
target_include_directories(kroalgo PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(kroalgo PUBLIC pthread)
set_target_properties(kroalgo PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_options(kroalgo PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/algo/kroalgo.map)
set_property(TARGET kroalgo APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/algo/kroalgo.map)

# The stream buffer pool sits below both the connections (the fibre connection
# receives into it) and the streamer thread.
ostx_layer(ostx_stream_pool streaming/pool LINKS ostx_common)
# One target for the interface, the factory and every transport folder; only
# the factory names a transport.
ostx_layer(ostx_connection connection connection/usb connection/pcie LINKS ostx_stream_pool ostx_common)
target_include_directories(ostx_connection PUBLIC ${LIBUSB_INCLUDE_DIRS})
ostx_layer(ostx_streaming streaming LINKS ostx_stream_pool ostx_common)
ostx_layer(ostx_device device LINKS ostx_connection ostx_streaming kroalgo)
ostx_layer(ostx_api api LINKS ostx_device)

set(OSTX_OSTRIX_LAYERS ostx_api ostx_device ostx_streaming ostx_connection ostx_stream_pool ostx_common)
ostx_layer_objects(OSTX_OSTRIX_OBJECTS ${OSTX_OSTRIX_LAYERS})

# libostrix references libusb without naming it: the host process supplies it.
add_library(ostrix SHARED ${OSTX_OSTRIX_OBJECTS})
target_include_directories(ostrix PUBLIC ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ostrix PUBLIC kroalgo pthread)
set_target_properties(ostrix PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Its version script names each entry point of the list in api/EntryPoints.h;
# the C preprocessor makes it from api/ostrix.map.in.
set(OSTX_OSTRIX_MAP ${PROJECT_BINARY_DIR}/ostrix.map)
add_custom_command(OUTPUT ${OSTX_OSTRIX_MAP}
  COMMAND ${CMAKE_C_COMPILER} -E -P -std=c99 -I${PROJECT_SOURCE_DIR} -x c ${PROJECT_SOURCE_DIR}/api/ostrix.map.in
          -o ${OSTX_OSTRIX_MAP}
  DEPENDS ${PROJECT_SOURCE_DIR}/api/ostrix.map.in ${PROJECT_SOURCE_DIR}/api/EntryPoints.h
  COMMENT "Version script of libostrix from the list of entry points")
add_custom_target(ostx_ostrix_map DEPENDS ${OSTX_OSTRIX_MAP})
add_dependencies(ostrix ostx_ostrix_map)
target_link_options(ostrix PRIVATE -Wl,--version-script=${OSTX_OSTRIX_MAP})
set_property(TARGET ostrix APPEND PROPERTY LINK_DEPENDS ${OSTX_OSTRIX_MAP})

# The same objects as a static library, for white-box tests of the device,
# connection and streaming classes that libostrix does not export. A test
# links it instead of ostrix (plus ostxemu or libusb for the USB functions).
# (Linking the layer targets instead would add their objects a second time.)
add_library(ostrix_internal STATIC EXCLUDE_FROM_ALL ${OSTX_OSTRIX_OBJECTS})
target_include_directories(ostrix_internal PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
  ${LIBUSB_INCLUDE_DIRS})
target_link_libraries(ostrix_internal PUBLIC kroalgo pthread)
