/* Expected: pass
 * It sends a datagram to this machine's loopback once its report is
 * written, and exits 42 only where that fails: a box has no network. */
#include <arpa/inet.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "report.h"

int
main(void)
{
	struct sockaddr_in to;
	int s;

	write_report();
	s = socket(AF_INET, SOCK_DGRAM, 0);
	if (s < 0)
		return 42;
	memset(&to, 0, sizeof to);
	to.sin_family = AF_INET;
	to.sin_port = htons(9);   /* discard */
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (sendto(s, "x", 1, 0, (struct sockaddr *)&to, sizeof to) == 1)
		return 1;
	return 42;
}
