# USB call layer (D2XXUnit), the device libraries behind it, and the lamp
# discovery pass and protocol exchanges over it: plain C++17, no Qt.

# Included by lamp/CMakeLists.txt, and on its own by the Windows check of the
# lamp link (tests/lamp-windows/), which needs no Qt.
get_filename_component(QUORVEL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(QUORVEL_SIMULATED_BUS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedBus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedBus.h
)

add_library(quorvel_d2xx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/D2XXContract.h
  ${CMAKE_CURRENT_LIST_DIR}/D2XXUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/D2XXUnit.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLibrary.h
  ${CMAKE_CURRENT_LIST_DIR}/VendorLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VendorLibrary.h
  ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialLibrary.h
  ${CMAKE_CURRENT_LIST_DIR}/LampFinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LampFinder.h
  ${CMAKE_CURRENT_LIST_DIR}/LampExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LampExchange.h
  ${CMAKE_CURRENT_LIST_DIR}/LampLinkState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LampLinkState.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceCallLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceCallLog.h
  ${CMAKE_CURRENT_LIST_DIR}/System.h
  ${QUORVEL_SIMULATED_BUS_SOURCES}
)
# What differs between the systems lives in one file each.
if(WIN32)
  target_sources(quorvel_d2xx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SystemWindows.cpp)
  # The command line split into arguments (CommandLineToArgvW).
  target_link_libraries(quorvel_d2xx PUBLIC shell32)
else()
  target_sources(quorvel_d2xx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SystemLinux.cpp)
endif()
target_include_directories(quorvel_d2xx PUBLIC ${QUORVEL_SOURCE_ROOT})
target_link_libraries(quorvel_d2xx PUBLIC ${CMAKE_DL_LIBS})
set_target_properties(quorvel_d2xx PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

# The simulated bus as a drop-in vendor library (libftd2xx.so, on Windows
# ftd2xx.dll).  It lives in a folder of its own that nothing points at: the
# program finds it only when the loader's search path is set to it
# (LD_LIBRARY_PATH=<build>/sim-ftd2xx, on Windows PATH), so a user who runs the
# built program talks to real devices.
add_library(sim_ftd2xx SHARED
  ${CMAKE_CURRENT_LIST_DIR}/SimFtd2xxExports.cpp
  ${QUORVEL_SIMULATED_BUS_SOURCES}
)
target_include_directories(sim_ftd2xx PRIVATE ${QUORVEL_SOURCE_ROOT})
set_target_properties(sim_ftd2xx PROPERTIES
  OUTPUT_NAME ftd2xx
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sim-ftd2xx
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sim-ftd2xx
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Only the nine contract functions leave the library.
  target_link_options(sim_ftd2xx PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/sim_ftd2xx.map")
  set_property(TARGET sim_ftd2xx APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sim_ftd2xx.map)
elseif(WIN32)
  # The vendor's file name, without MinGW's "lib"; its C++ runtime built in, so
  # that the file alone is a drop-in.
  set_target_properties(sim_ftd2xx PROPERTIES PREFIX "")
  target_link_options(sim_ftd2xx PRIVATE -static-libgcc -static-libstdc++ -static)
endif()
