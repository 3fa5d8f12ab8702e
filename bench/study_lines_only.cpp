// The study as it is without the places: each run untraced, its report
// alone read, the six lines studied. Beside address_layout --runs it shows
// what holding each run at its exit costs (see study_speed.py).
//
//	study_lines_only N PROGRAM
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "process/runner.h"
#include "modes/study/study.h"

int
main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: study_lines_only N PROGRAM\n");
		return 2;
	}
	Command command;
	command.argv = {argv[2]};
	command.output_limit = report::max_bytes + 1;
	command.timeout = 10;
	std::vector<report::addresses> reports;
	study::Failures failed;
	std::mutex one_at_a_time;   // run_many's calls overlap
	run_many(command, std::strtoul(argv[1], nullptr, 10), std::thread::hardware_concurrency(),
	    [&](const Ended &ended) {
		    report::addresses addresses;
		    std::lock_guard<std::mutex> lock(one_at_a_time);
		    if (ended.exited_with(42) && report::parse(ended.out, addresses).empty())
			    reports.push_back(addresses);
		    else
			    ++failed["wrote no report"];
	    });
	study::Study s = study::make_study(reports, failed, study::read_kernel(), 64, {argv[2], {}});
	std::string text = study::text(s);
	(void)std::fwrite(text.data(), 1, text.size(), stdout);
	return 0;
}
