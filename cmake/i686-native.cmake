# i686 build whose programs this x86-64 machine runs itself, with no
# emulator: a 64-bit Linux kernel built with IA-32 emulation runs them, with
# its own layout of a 32-bit process. Linked statically, as the host has no
# i686 C++ runtime to load.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
