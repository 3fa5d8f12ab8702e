# Cross build for Linux on 64-bit little-endian MIPS, run under qemu-mips64el.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(triple mips64el-linux-gnuabi64)
set(qemu qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
