#include "proc/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "proc/proc_files.h"

unsigned
pointer_bits_of(const std::string &program)
{
	std::string head = read_file(program, 5);
	return head.size() == 5 && head.compare(0, 4, "\x7f" "ELF") == 0 && head[4] == ELFCLASS32 ? 32 : 64;
}

const Elf_file::Symbol *
Elf_file::holding(std::uint64_t address) const
{
	for (const Symbol &s : defined)
		if (address >= s.value && (address < s.value + s.size || (s.size == 0 && address == s.value)))
			return &s;
	return nullptr;
}

const Elf_file::Symbol *
Elf_file::named(const std::string &name) const
{
	for (const Symbol &s : defined)
		if (s.name == name)
			return &s;
	return nullptr;
}

#if defined(HAVE_LIBELF)
#include <gelf.h>
#include <libelf.h>

Elf_file
read_elf(const std::string &path, const std::vector<std::string> &names)
{
	Elf_file file;
	// once, whatever the threads that read at once (a class is checked so)
	static const unsigned version = elf_version(EV_CURRENT);
	if (version == EV_NONE) {
		file.error = elf_errmsg(-1);
		return file;
	}
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		file.error = std::strerror(errno);
		return file;
	}
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	GElf_Ehdr header;
	if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr) {
		file.error = "not an ELF file";
	} else {
		file.bits = gelf_getclass(elf) == ELFCLASS32 ? 32 : 64;
		file.position_independent = header.e_type == ET_DYN;
		file.entry = header.e_entry;
		file.machine = header.e_machine;
		std::size_t count = 0;
		(void)elf_getphdrnum(elf, &count);
		for (std::size_t i = 0; i < count; ++i) {
			GElf_Phdr program_header;
			if (gelf_getphdr(elf, static_cast<int>(i), &program_header) != nullptr &&
			    program_header.p_type == PT_INTERP)
				file.dynamic = true;
		}
		std::size_t strings = 0;
		(void)elf_getshdrstrndx(elf, &strings);
		for (Elf_Scn *section = nullptr; (section = elf_nextscn(elf, section)) != nullptr;) {
			GElf_Shdr section_header;
			Elf_Data *data;
			if (gelf_getshdr(section, &section_header) == nullptr ||
			    (section_header.sh_type != SHT_SYMTAB && section_header.sh_type != SHT_DYNSYM) ||
			    section_header.sh_entsize == 0 || (data = elf_getdata(section, nullptr)) == nullptr)
				continue;
			bool full = section_header.sh_type == SHT_SYMTAB;
			file.has_symbol_table = file.has_symbol_table || full;
			for (std::size_t i = 0; i < section_header.sh_size / section_header.sh_entsize; ++i) {
				GElf_Sym symbol;
				const char *name;
				if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr ||
				    (name = elf_strptr(elf, section_header.sh_link, symbol.st_name)) == nullptr || *name == '\0')
					continue;
				if (symbol.st_shndx == SHN_UNDEF) {
					for (const std::string &wanted : names)
						if (wanted == name)
							file.imports.push_back(wanted);
					continue;
				}
				if (!full)
					continue;
				for (const std::string &wanted : names)
					if (wanted == name)
						file.symbols[wanted] = symbol.st_value;
				int type = GELF_ST_TYPE(symbol.st_info);
				GElf_Shdr holder;
				Elf_Scn *holder_section = symbol.st_shndx < SHN_LORESERVE ? elf_getscn(elf, symbol.st_shndx) : nullptr;
				if ((type != STT_FUNC && type != STT_OBJECT) || holder_section == nullptr ||
				    gelf_getshdr(holder_section, &holder) == nullptr || file.defined.size() >= 100000)
					continue;
				const char *section_name = elf_strptr(elf, strings, holder.sh_name);
				file.defined.push_back({name, symbol.st_value, symbol.st_size, type == STT_FUNC,
				    section_name != nullptr ? section_name : "", holder.sh_type != SHT_NOBITS});
			}
		}
	}
	if (elf != nullptr)
		(void)elf_end(elf);
	(void)close(fd);
	return file;
}

#else

Elf_file
read_elf(const std::string &, const std::vector<std::string> &)
{
	Elf_file file;
	file.error = "this build has no ELF reader (libelf)";
	return file;
}

#endif

std::optional<std::uint64_t>
load_bias(int pid, const Elf_file &file)
{
	std::string auxv = read_file("/proc/" + std::to_string(pid) + "/auxv", 1 << 16);
	std::size_t word = file.bits == 32 ? 4 : 8;
	for (std::size_t at = 0; at + 2 * word <= auxv.size(); at += 2 * word) {
		std::uint64_t type = 0, value = 0;
		if (word == 4) {
			std::uint32_t pair[2];
			std::memcpy(pair, auxv.data() + at, sizeof pair);
			type = pair[0];
			value = pair[1];
		} else {
			std::memcpy(&type, auxv.data() + at, sizeof type);
			std::memcpy(&value, auxv.data() + at + word, sizeof value);
		}
		if (type == AT_ENTRY)
			return value - file.entry;
		if (type == AT_NULL)
			break;
	}
	return std::nullopt;
}
