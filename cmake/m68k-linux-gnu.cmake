# Cross build for Linux on m68k, run under qemu-m68k.
set(CMAKE_SYSTEM_PROCESSOR m68k)
set(triple m68k-linux-gnu)
set(qemu qemu-m68k)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
