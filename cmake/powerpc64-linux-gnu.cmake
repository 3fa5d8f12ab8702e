# Cross build for Linux on 64-bit big-endian PowerPC, run under qemu-ppc64.
set(CMAKE_SYSTEM_PROCESSOR ppc64)
set(triple powerpc64-linux-gnu)
set(qemu qemu-ppc64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
