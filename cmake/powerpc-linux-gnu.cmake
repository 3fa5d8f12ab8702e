# Cross build for Linux on 32-bit PowerPC, run under qemu-ppc.
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(triple powerpc-linux-gnu)
set(qemu qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
