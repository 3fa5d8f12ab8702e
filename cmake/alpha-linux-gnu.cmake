# Cross build for Linux on alpha, run under qemu-alpha.
set(CMAKE_SYSTEM_PROCESSOR alpha)
set(triple alpha-linux-gnu)
set(qemu qemu-alpha)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
