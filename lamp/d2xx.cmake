# USB call layer (D2XXUnit), the device libraries behind it, and the lamp
# discovery pass and protocol exchanges over it: plain C++17, no Qt.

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
  ${CMAKE_CURRENT_LIST_DIR}/DeviceCallLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceCallLog.h
  ${QUORVEL_SIMULATED_BUS_SOURCES}
)
target_include_directories(quorvel_d2xx PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvel_d2xx PUBLIC ${CMAKE_DL_LIBS})
set_target_properties(quorvel_d2xx PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

# The simulated bus as a drop-in vendor library (libftd2xx.so).  It lives in a
# folder of its own that nothing points at: the program finds it only when the
# loader's search path is set to it (LD_LIBRARY_PATH=<build>/sim-ftd2xx), so a
# user who runs the built program talks to real devices.
add_library(sim_ftd2xx SHARED
  ${CMAKE_CURRENT_LIST_DIR}/SimFtd2xxExports.cpp
  ${QUORVEL_SIMULATED_BUS_SOURCES}
)
target_include_directories(sim_ftd2xx PRIVATE ${PROJECT_SOURCE_DIR})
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
endif()
