# Cross build for Linux on 32-bit little-endian MIPS, run under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(triple mipsel-linux-gnu)
set(qemu qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
