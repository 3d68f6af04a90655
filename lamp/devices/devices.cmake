# The device libraries that ship behind the vendor contract (quorvel_devices).
# Included by lamp/d2xx.cmake, which defines quorvel_system and
# QUORVEL_SOURCE_ROOT.

# The vendor library bound at run time, and the kernel's USB-serial driver: its
# sysfs listing and naming, its terminal handling, and the nine functions over
# them.  The kernel driver's listing and terminal exist on Linux only; elsewhere
# LinuxSerialLibrary.cpp stands for a system without it.
add_library(quorvel_devices STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VendorLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VendorLibrary.h
  ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialLibrary.h
  ${QUORVEL_SOURCE_ROOT}/lamp/PortNames.h
)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(quorvel_devices PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialListing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialListing.h
    ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialPort.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinuxSerialPort.h
  )
endif()
target_include_directories(quorvel_devices PUBLIC ${QUORVEL_SOURCE_ROOT})
target_link_libraries(quorvel_devices PUBLIC quorvel_system)

set_target_properties(quorvel_devices PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
