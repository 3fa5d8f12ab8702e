// What a program's ELF file says of itself: its kind, whether it has a
// symbol table, and where some of its symbols lie. Read with elfutils' libelf.
#ifndef ELF_FILE_H
#define ELF_FILE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Elf_file {
	std::string error;              // "" or why it could not be read as ELF
	unsigned bits = 0;              // 32 or 64
	unsigned machine = 0;           // e_machine: EM_X86_64, EM_AARCH64, ...
	bool position_independent = false;   // ET_DYN: placed anew at each run
	bool dynamic = false;           // names an interpreter: linked with shared libraries
	bool has_symbol_table = false;  // a .symtab; false where it is stripped
	std::uint64_t entry = 0;        // e_entry, as linked
	std::map<std::string, std::uint64_t> symbols;   // of the names asked for, those it defines
	std::vector<std::string> imports;               // of the names asked for, those it takes from a library
	// Every function and data object its symbol table defines, with the
	// section that holds it: for naming what lies at an address, in the
	// program's own words.
	struct Symbol {
		std::string name;
		std::uint64_t value = 0, size = 0;
		bool function = false;
		std::string section;        // ".data", ".bss", ...
		bool initialised = false;   // its section has bytes in the file (not SHT_NOBITS)
	};
	std::vector<Symbol> defined;
	// The defined symbol that address (as linked) lies in, or nullptr.
	const Symbol *holding(std::uint64_t address) const;
	const Symbol *named(const std::string &name) const;
};

// 32 or 64: the width of a program's pointers, from its ELF header's class
// alone, as any build can read it; 64 for a file that is no ELF.
unsigned pointer_bits_of(const std::string &program);

// Reads path, looking up names in its symbol table.
Elf_file read_elf(const std::string &path, const std::vector<std::string> &names = {});

// How far the running process pid has moved its program from the addresses
// the file was linked at (0 for a position-dependent one), from the entry
// point the kernel gave it (AT_ENTRY); nullopt where that cannot be read.
std::optional<std::uint64_t> load_bias(int pid, const Elf_file &file);

#endif
