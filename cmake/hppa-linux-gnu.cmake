# Cross build for Linux on hppa, run under qemu-hppa.
set(CMAKE_SYSTEM_PROCESSOR hppa)
set(triple hppa-linux-gnu)
set(qemu qemu-hppa)
# A function pointer here points to a descriptor (a "plabel"), whose first
# word is the function's code address: so does the TEXT line.
set(ADDRESS_REPORT_FUNCTION_DESCRIPTORS ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
