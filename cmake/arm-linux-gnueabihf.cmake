# Cross build for Linux on 32-bit ARM (hard float), run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triple arm-linux-gnueabihf)
set(qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
