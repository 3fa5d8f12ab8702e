#ifndef REPORT_LINE_H
#define REPORT_LINE_H

// Writes label and address as one line, "LABEL: 0x0000ABCD", and flushes it.
// The address is only printed, never followed; it is not const so that gcc
// does not take the address of an uninitialised local for a read of it.
void write_report_line(const char *label, void *address);

// Where the code of a function starts, given a pointer to it converted to
// void *: on a few ABIs such a pointer is not that address.
void *code_address(void *function);

#endif
