# The two product libraries. Sources are picked up per layer folder so that each
# layer owns its files; common/ is compiled into both libraries.

function(ostx_layer_sources out)
  set(files "")
  foreach(dir IN LISTS ARGN)
    file(GLOB layer CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND files ${layer})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

ostx_layer_sources(OSTX_COMMON_SOURCES common)
ostx_layer_sources(OSTX_ALGO_SOURCES algo)
ostx_layer_sources(OSTX_API_SOURCES api device connection streaming)

add_library(ostx_common OBJECT ${OSTX_COMMON_SOURCES})
target_include_directories(ostx_common PUBLIC
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(ostx_common PUBLIC pthread)

add_library(kroalgo SHARED ${OSTX_ALGO_SOURCES} $<TARGET_OBJECTS:ostx_common>)
target_include_directories(kroalgo PUBLIC
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/common ${PROJECT_SOURCE_DIR}/algo)
target_link_libraries(kroalgo PUBLIC pthread)
set_target_properties(kroalgo PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_options(kroalgo PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/algo/kroalgo.map)
set_property(TARGET kroalgo APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/algo/kroalgo.map)

# The interface library's objects, compiled once for libostrix and for
# ostrix_internal.
add_library(ostx_api_objects OBJECT ${OSTX_API_SOURCES})
target_include_directories(ostx_api_objects PUBLIC
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/common
  ${PROJECT_SOURCE_DIR}/api ${PROJECT_SOURCE_DIR}/device
  ${PROJECT_SOURCE_DIR}/connection ${PROJECT_SOURCE_DIR}/streaming
  ${LIBUSB_INCLUDE_DIRS})
target_link_libraries(ostx_api_objects PUBLIC kroalgo pthread)

# libostrix references libusb without naming it: the host process supplies it.
add_library(ostrix SHARED $<TARGET_OBJECTS:ostx_api_objects> $<TARGET_OBJECTS:ostx_common>)
target_include_directories(ostrix PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/common)
target_link_libraries(ostrix PUBLIC kroalgo pthread)
set_target_properties(ostrix PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_link_options(ostrix PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/api/ostrix.map)
set_property(TARGET ostrix APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/api/ostrix.map)

# The same objects as a static library, for white-box tests of the device,
# connection and streaming classes that libostrix does not export. A test
# links it instead of ostrix (plus ostxemu or libusb for the USB functions).
add_library(ostrix_internal STATIC EXCLUDE_FROM_ALL
  $<TARGET_OBJECTS:ostx_api_objects> $<TARGET_OBJECTS:ostx_common>)
target_include_directories(ostrix_internal PUBLIC
  $<TARGET_PROPERTY:ostx_api_objects,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(ostrix_internal PUBLIC kroalgo pthread)

install(TARGETS kroalgo ostrix LIBRARY DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/ostrix.h DESTINATION include)
