// What an ELF file says of itself: its kind, its sections, its symbols and
// its loaded segments, read once with elfutils' libelf.
#ifndef ELF_FILE_H
#define ELF_FILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What lies where in an ELF file, as its sections, symbols and loaded
// segments say: for telling what an address of a running process is, and
// where a program's main and static_data are.
struct Elf_section {
	std::string name;
	std::uint64_t address = 0, size = 0;   // as linked
	std::uint64_t offset = 0;              // in the file, where in_file
	bool in_file = true;                   // false for .bss and its kind, zero-filled at load
	bool writable = false, executable = false;
	bool per_thread = false;               // SHF_TLS (.tdata, .tbss): the image each thread's own copy is made from
};

struct Elf_symbol {
	std::string name;
	std::uint64_t value = 0, size = 0;     // as linked
	bool function = false;                 // STT_FUNC or STT_GNU_IFUNC
	// A function (STT_FUNC) or data object (STT_OBJECT) of its symbol table,
	// in a section of the file: what names a place in the program's own
	// words (holding(), named()).
	bool named_object = false;
	std::uint32_t section = 0;             // the index of the section that holds it; 0 for none
};

struct Elf_segment {                       // a PT_LOAD
	std::uint64_t address = 0, memory_size = 0, offset = 0, file_size = 0;
};

struct Elf_file {
	std::string error;                     // "" or why it could not be read as ELF
	unsigned bits = 0;                     // 32 or 64
	unsigned machine = 0;                  // e_machine: EM_X86_64, EM_AARCH64, ...
	bool little_endian = true;
	bool position_independent = false;     // ET_DYN: placed anew at each run
	bool dynamic = false;                  // names an interpreter: linked with shared libraries
	std::uint64_t entry = 0;               // e_entry, as linked
	// Whether its section headers' names could be read: where not, it says
	// nothing of what lies where (sections, symbols' places) that can be trusted.
	bool section_names = true;
	std::vector<Elf_section> sections;     // those that take room when loaded (SHF_ALLOC), by address, as readelf -S lists them
	// Every section by its index: its name ("" where unreadable) and whether
	// it has bytes in the file (not SHT_NOBITS).
	std::vector<std::pair<std::string, bool>> headers;
	std::vector<Elf_symbol> symbols;       // functions and objects that it defines, in the file's order
	bool has_symbol_table = false;         // a .symtab; else the symbols are .dynsym's, if any; false where
	                                       // it is stripped, or its names cannot be read
	std::string symbol_trouble;            // "" or why its .symtab is taken as none: what is damaged
	std::vector<Elf_segment> loads;
	bool exports_malloc = false;           // its dynamic symbols define malloc
	bool glibc_malloc = false;             // it holds glibc's malloc (main_arena or __libc_malloc)
	std::map<std::string, std::uint64_t> wanted;   // of the names asked for, those its symbol table defines
	std::vector<std::string> imports;              // of the names asked for, those it takes from a library

	// The function or data object of its symbol table (named_object) that
	// address (as linked) lies in, or nullptr; the first in the file's order.
	const Elf_symbol *holding(std::uint64_t address) const;
	const Elf_symbol *named(const std::string &name) const;
	// The section that holds a symbol: its name, "" for none; whether it has
	// bytes in the file (false for .bss).
	std::string section_of(const Elf_symbol &symbol) const;
	bool initialised(const Elf_symbol &symbol) const;
};

// 32 or 64: the width of a program's pointers, from its ELF header's class
// alone, as any build can read it; 64 for a file that is no ELF.
unsigned pointer_bits_of(const std::string &program);

// How far the running process pid has moved its program from the addresses
// the file was linked at (0 for a position-dependent one), from the entry
// point the kernel gave it (AT_ENTRY); nullopt where that cannot be read.
std::optional<std::uint64_t> load_bias(int pid, const Elf_file &file);
// The same from its auxiliary vector, as read (Held_process::auxv).
std::optional<std::uint64_t> entry_bias(std::string_view auxv, const Elf_file &file);

// The most sections and symbols read from a file: far more than any real one has.
constexpr std::size_t max_elf_sections = 1 << 16, max_elf_symbols = 1 << 20;
// The most functions and objects that holding() and named() look among.
constexpr std::size_t max_named_objects = 100000;

// Reads path whole, the one opener of an ELF file: its header, sections,
// symbols and segments, and of names (asked for), those it defines and
// those it imports. One pass over its section headers and one over its
// symbol tables; at most max_elf_sections and max_elf_symbols of them.
Elf_file read_elf(const std::string &path, const std::vector<std::string> &names = {});

// What holds an address as linked (the run's address less the load bias),
// or nullptr: the section (not a thread-local one, which takes no address
// of its own), and the symbol whose extent holds it, or of size 0 at it.
// Of several names for one place, the one with the fewest leading
// underscores, then the shortest: environ, not __environ. Each takes one
// pass over the sections or the symbols (a library's few thousand): for the
// few addresses of a run, not for many.
const Elf_section *section_at(const Elf_file &image, std::uint64_t linked);
const Elf_symbol *symbol_at(const Elf_file &image, std::uint64_t linked);

// Where in the file an address as linked lies: nullopt where no segment
// holds it, or where it lies past the segment's file part (zero-filled).
std::optional<std::uint64_t> file_offset_of(const Elf_file &image, std::uint64_t linked);

// How far the file has been moved from where it was linked, from one of its
// mappings: where it starts, and its offset into the file. nullopt where no
// loaded segment holds that offset.
std::optional<std::uint64_t> bias_from_mapping(const Elf_file &image, std::uint64_t start, std::uint64_t offset,
    std::uint64_t page_size);

#endif
