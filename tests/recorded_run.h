// A run of address_report as it was recorded: its map, as the kernel wrote
// it, and its report, for the tests of the pure parts that read them.
#ifndef RECORDED_RUN_H
#define RECORDED_RUN_H

inline const char *const recorded_maps =
    "555555554000-555555555000 r--p 00000000 fe:01 1234 /home/u/address_report\n"
    "555555555000-555555556000 r-xp 00001000 fe:01 1234 /home/u/address_report\n"
    "555555558000-555555559000 rw-p 00003000 fe:01 1234 /home/u/address_report\n"
    "555555559000-55555557a000 rw-p 00000000 00:00 0    [heap]\n"
    "7ffff7dd3000-7ffff7df9000 r--p 00000000 fe:01 99   /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0    [stack]\n";

inline const char *const recorded_report =
    "TEXT: 0x5555555550A0\n"
    "STATIC DATA: 0x555555558040\n"
    "HEAP: 0x5555555592A0\n"
    "HEAP: 0x5555555592C0\n"
    "STACK: 0x7FFFFFFFE55C\n"
    "STACK: 0x7FFFFFFFE53C\n";

#endif
