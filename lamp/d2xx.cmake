# The lamp link without Qt, in four static libraries, each linking the one
# below it:
#
#   quorvel_system   what differs between the systems (System*.cpp)
#   quorvel_devices  the device libraries behind the vendor contract: the vendor
#                    library bound at run time and the Linux kernel's
#                    USB-serial driver (lamp/devices/)
#   quorvel_d2xx     the USB call layer (D2XXUnit), the choice of the device
#                    library (DeviceLibrary.cpp), the call log and what
#                    quorvel-lamp may ask of the device libraries (DeviceDiagnosis)
#   quorvel_link     the lamp discovery pass, the protocol exchanges and the
#                    link's state over it
#
# and beside them the simulated bus, quorvel_simbus (lamp/simulated/), which
# neither program links: the tests, the demo and the guide's pictures link it,
# and the drop-in vendor library sim_ftd2xx is built from it.

# Included by lamp/CMakeLists.txt, and on its own by the Windows check of the
# lamp link (tests/lamp-windows/), which needs no Qt.
get_filename_component(QUORVEL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# What differs between the systems lives in one file each.
if(WIN32)
  add_library(quorvel_system STATIC
    ${CMAKE_CURRENT_LIST_DIR}/System.h
    ${CMAKE_CURRENT_LIST_DIR}/SystemWindows.cpp)
  # The command line split into arguments (CommandLineToArgvW).
  target_link_libraries(quorvel_system PUBLIC shell32)
else()
  add_library(quorvel_system STATIC
    ${CMAKE_CURRENT_LIST_DIR}/System.h
    ${CMAKE_CURRENT_LIST_DIR}/SystemLinux.cpp)
endif()
target_include_directories(quorvel_system PUBLIC ${QUORVEL_SOURCE_ROOT})
target_link_libraries(quorvel_system PUBLIC ${CMAKE_DL_LIBS})

include(${CMAKE_CURRENT_LIST_DIR}/devices/devices.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/simulated/simulated.cmake)

add_library(quorvel_d2xx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/D2XXContract.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceFunctions.h
  ${CMAKE_CURRENT_LIST_DIR}/D2XXUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/D2XXUnit.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceLibrary.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceCallLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceCallLog.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceDiagnosis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceDiagnosis.h
)
target_link_libraries(quorvel_d2xx PUBLIC quorvel_devices)

add_library(quorvel_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LampColours.h
  ${CMAKE_CURRENT_LIST_DIR}/LampFinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LampFinder.h
  ${CMAKE_CURRENT_LIST_DIR}/LampExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LampExchange.h
  ${CMAKE_CURRENT_LIST_DIR}/LampLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LampLink.h
)
target_link_libraries(quorvel_link PUBLIC quorvel_d2xx)

set_target_properties(quorvel_system quorvel_d2xx quorvel_link PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
