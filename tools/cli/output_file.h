// The files address_layout writes besides its standard output (the picture
// of --svg): which of them it must never write, and writing one so that it
// is either whole or as it was. Linux only.
#ifndef CLI_OUTPUT_FILE_H
#define CLI_OUTPUT_FILE_H

#include <string>
#include <vector>

namespace output {

// A file that is not to be written, and what it is, for the message: "the
// program to run".
struct Kept {
	std::string path, what;
};

// What of kept path names, the same file however the name reaches it
// (as given, through a symbolic link, a hard link), by device and inode:
// its what, or "" for none. A path that is not there is no file of them.
std::string clobbers(const std::string &path, const std::vector<Kept> &kept);

// Whether two names are of one file: the same file where both are there (by
// device and inode), else the same name in the same directory.
bool same_file(const std::string &one, const std::string &other);

// Every file mapped into this process: its libraries and the loader. Reads
// this process's map once.
std::vector<std::string> files_mapped_here();

// A file being written. A regular file, or one that is not there yet, is
// written as a new file beside it (unnamed where the file system can), and
// takes the old one's place, by rename, only when committed: until then,
// the old file is whole, and a run that ends before it leaves nothing else.
// A symbolic link keeps pointing where it does: the file it names is the
// one replaced. Anything else (a named pipe, a terminal, /dev/null) is
// opened and written as it is, by write().
class File {
public:
	File() = default;
	~File();   // what was not committed is not there
	File(const File &) = delete;
	File &operator=(const File &) = delete;

	// Each: "" or why not, as "cannot write \"PATH\": why".
	std::string begin(const std::string &path);
	std::string write(const std::string &text);
	std::string commit();

private:
	std::string fail(int error);
	std::string path, target;   // target: the file the new one replaces
	int fd = -1;
	bool direct = false, unnamed = false;
	std::string named;                // the new file's name beside, where it has one
};

// For a signal handler: removes the new file of the File that is being
// committed, if it has a name yet. System calls alone.
void abandon();

} // namespace output

#endif
