/* Expected: pass
 * It asks for 3 GiB once its report is written, and exits 42 only where
 * that is refused: the checker's bound on memory (1 GiB) refuses it. */
#include <string.h>

#include "report.h"

int
main(void)
{
	size_t size = (size_t)3 << 30;
	char *p;

	write_report();
	if (sizeof(void *) < 8)
		return 42;   /* a 32-bit build cannot ask for as much */
	p = malloc(size);
	if (p != NULL) {
		memset(p, 1, size);
		return 1;
	}
	return 42;
}
