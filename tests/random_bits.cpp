// A source of known randomness for the study's estimators: writes one line,
// "R: 0x...", an address whose bits SHIFT to SHIFT + K - 1 are drawn from
// getrandom, each set with probability P (0.5 by default: K even bits), on
// a base of 0x100000000000. Its truth is known: K bits of Shannon entropy
// and of min-entropy for P = 0.5; K times the binary entropy of P, and
// K log2 (1 / max(P, 1 - P)), otherwise.
//
// K, SHIFT and P come from the variables RANDOM_BITS, RANDOM_SHIFT and
// RANDOM_P (address_layout -e sets them), or from the arguments:
// random_bits [K SHIFT [P]]
//
// For a test that must give the same figures every time, RANDOM_SEED and
// RANDOM_COUNTER (a file) draw the bits from the seed and the run's number
// instead: each run appends a byte to the file and takes the offset after
// it as its number, so that N runs, in whatever order they end, draw the
// same N values.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int
main(int argc, char **argv)
{
	auto given = [&](int at, const char *name, const char *otherwise) {
		const char *v = std::getenv(name);
		return argc > at ? argv[at] : v != nullptr ? v : otherwise;
	};
	const int k = std::atoi(given(1, "RANDOM_BITS", "16")), shift = std::atoi(given(2, "RANDOM_SHIFT", "12"));
	const double p = std::atof(given(3, "RANDOM_P", "0.5"));
	if (k < 1 || k > 32 || shift < 0 || shift + k > 44 || !(p > 0 && p < 1)) {
		std::fprintf(stderr, "random_bits: K 1 to 32, SHIFT + K up to 44, P between 0 and 1\n");
		return 2;
	}
	std::uint32_t draws[32];
	const char *seed = std::getenv("RANDOM_SEED"), *counter = std::getenv("RANDOM_COUNTER");
	if (seed != nullptr && counter != nullptr) {
		int fd = open(counter, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
		if (fd < 0 || write(fd, "", 1) != 1)
			return 1;
		auto mixed = [](std::uint64_t z) {   // splitmix64's finaliser
			z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
			z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
			return z ^ (z >> 31);
		};
		std::uint64_t x = mixed(mixed(static_cast<std::uint64_t>(lseek(fd, 0, SEEK_CUR))) ^ std::strtoull(seed, nullptr, 0));
		close(fd);
		for (std::uint32_t &d : draws)   // splitmix64 from there
			d = static_cast<std::uint32_t>(mixed(x += 0x9E3779B97F4A7C15u) >> 32);
	} else if (getrandom(draws, sizeof draws, 0) != static_cast<ssize_t>(sizeof draws)) {
		return 1;
	}
	std::uint64_t bits = 0;
	for (int b = 0; b < k; ++b)
		if (draws[b] < p * 4294967296.0)
			bits |= std::uint64_t{1} << b;
	std::printf("R: 0x%" PRIX64 "\n", (std::uint64_t{1} << 44) + (bits << shift));
	return 0;
}
