# Cross build for Linux on hppa, run under qemu-hppa.
set(CMAKE_SYSTEM_PROCESSOR hppa)
set(triple hppa-linux-gnu)
set(qemu qemu-hppa)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
