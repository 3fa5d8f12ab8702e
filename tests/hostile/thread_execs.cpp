// A program whose second thread runs another program (its first argument)
// in the process's place, while main waits: the process goes on as that
// program, and ends as it does.
#include <unistd.h>

#include <thread>

int
main(int argc, char **argv)
{
	if (argc < 2)
		return 1;
	std::thread([argv] { (void)execv(argv[1], argv + 1); }).detach();
	for (;;)
		(void)pause();
}
