# Cross build for Linux on sparc64, run under qemu-sparc64.
set(CMAKE_SYSTEM_PROCESSOR sparc64)
set(triple sparc64-linux-gnu)
set(qemu qemu-sparc64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
