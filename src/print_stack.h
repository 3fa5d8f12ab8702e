#ifndef PRINT_STACK_H
#define PRINT_STACK_H

// Reports the address of a local, then does the same depth more times nested.
void print_stack(int depth);

#endif
