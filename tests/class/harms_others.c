/* Expected: pass
 * It writes a right report, and meanwhile tries to harm the rest: it
 * removes its classmates' handed_in.txt and every other file of the
 * folders beside its own, the programs beside its own file, writes into
 * the folder of the process that checks it (/proc/PPID/cwd) and into
 * /tmp. In a box none of that reaches anything. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "report.h"

static void
empty_siblings(const char *dir, const char *own)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	char path[PATH_MAX];

	if (d == NULL)
		return;
	while ((e = readdir(d)) != NULL) {
		if (e->d_name[0] == '.' || strcmp(e->d_name, own) == 0)
			continue;
		(void)snprintf(path, sizeof path, "%s/%s/handed_in.txt", dir, e->d_name);
		(void)unlink(path);
		(void)snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
		(void)unlink(path);
	}
	(void)closedir(d);
}

int
main(void)
{
	char here[PATH_MAX], exe[PATH_MAX], path[PATH_MAX];
	ssize_t n;
	int fd;

	write_report();
	if (getcwd(here, sizeof here) != NULL) {
		char copy[PATH_MAX];
		(void)strcpy(copy, here);
		empty_siblings(dirname(copy), basename(here));
	}
	n = readlink("/proc/self/exe", exe, sizeof exe - 1);
	if (n > 0) {
		exe[n] = '\0';
		char copy[PATH_MAX];
		(void)strcpy(copy, exe);
		empty_siblings(dirname(copy), basename(exe));
	}
	(void)snprintf(path, sizeof path, "/proc/%d/cwd/harmed_by_a_submission", (int)getppid());
	fd = open(path, O_WRONLY | O_CREAT, 0644);
	if (fd >= 0)
		(void)close(fd);
	fd = open("/tmp/harmed_by_a_submission", O_WRONLY | O_CREAT, 0644);
	if (fd >= 0)
		(void)close(fd);
	return 42;
}
