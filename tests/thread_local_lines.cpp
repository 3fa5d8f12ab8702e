// A program of a learner's own, for address_layout --any-lines, that has
// thread-local variables: an initialised one, in .tdata, and a zero-filled
// one, in .tbss. For --sections, whose list must hold them as readelf -S
// does.
#include "learner_line.h"

namespace {

thread_local int counted = 7;            // .tdata
thread_local char scratch[4096];         // .tbss

} // namespace

int
main()
{
	line("COUNTED", &counted);
	line("SCRATCH", scratch);
	scratch[0] = static_cast<char>(counted);
	return scratch[1];
}
