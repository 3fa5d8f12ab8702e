/* Two blocks from malloc: a small one, which the heap holds, and a large
   one, which gets a mapping of its own and gives it back when freed. */
#include <stdio.h>
#include <stdlib.h>

int
main(void)
{
	char *small = malloc(16);
	char *large = malloc(1 << 20);

	printf("small: %p\n", (void *)small);
	fflush(stdout);
	printf("large: %p\n", (void *)large);
	fflush(stdout);
	free(large);
	printf("large freed\n");
	fflush(stdout);
	free(small);
	return 0;
}
