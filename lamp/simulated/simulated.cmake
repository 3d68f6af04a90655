# The simulated bus (quorvel_simbus) and the drop-in vendor library built from
# it (sim_ftd2xx), for the tests, the demo (scripts/demo) and the guide's
# pictures (packaging/guide_pictures).  Never shipped: neither program links
# the bus, and no install rule names the drop-in.  Included by lamp/d2xx.cmake,
# which defines QUORVEL_SOURCE_ROOT.

# The simulated bus.  It needs only the contract's headers.  Position-independent
# and with hidden symbols, so that the drop-in below is built from it.
add_library(quorvel_simbus STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedBus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SimulatedBus.h
  ${QUORVEL_SOURCE_ROOT}/lamp/PortNames.h
)
target_include_directories(quorvel_simbus PUBLIC ${QUORVEL_SOURCE_ROOT})
set_target_properties(quorvel_simbus PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# The simulated bus as a drop-in vendor library (libftd2xx.so, on Windows
# ftd2xx.dll).  It lives in a folder of its own that nothing points at: the
# program finds it only when the loader's search path is set to it
# (LD_LIBRARY_PATH=<build>/sim-ftd2xx, on Windows PATH), so a user who runs the
# built program talks to real devices.
add_library(sim_ftd2xx SHARED ${CMAKE_CURRENT_LIST_DIR}/SimFtd2xxExports.cpp)
target_link_libraries(sim_ftd2xx PRIVATE quorvel_simbus)
set_target_properties(sim_ftd2xx PROPERTIES
  OUTPUT_NAME ftd2xx
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sim-ftd2xx
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sim-ftd2xx
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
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

set_target_properties(quorvel_simbus sim_ftd2xx PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
