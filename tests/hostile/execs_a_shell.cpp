// A program that runs another in its place once its own main has begun:
// the shell, which (on Debian, stripped) has no symbol table.
#include <unistd.h>

int
main()
{
	(void)execl("/bin/sh", "sh", "-c", "exit 7", static_cast<char *>(nullptr));
	return 1;
}
