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

#if defined(HAVE_LIBELF)
#include <gelf.h>
#include <libelf.h>

Elf_file
read_elf(const std::string &path, const std::vector<std::string> &names)
{
	Elf_file file;
	if (elf_version(EV_CURRENT) == EV_NONE) {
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
		for (Elf_Scn *section = nullptr; (section = elf_nextscn(elf, section)) != nullptr;) {
			GElf_Shdr section_header;
			Elf_Data *data;
			if (gelf_getshdr(section, &section_header) == nullptr || section_header.sh_type != SHT_SYMTAB ||
			    section_header.sh_entsize == 0 || (data = elf_getdata(section, nullptr)) == nullptr)
				continue;
			file.has_symbol_table = true;
			for (std::size_t i = 0; i < section_header.sh_size / section_header.sh_entsize; ++i) {
				GElf_Sym symbol;
				const char *name;
				if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr || symbol.st_shndx == SHN_UNDEF ||
				    (name = elf_strptr(elf, section_header.sh_link, symbol.st_name)) == nullptr)
					continue;
				for (const std::string &wanted : names)
					if (wanted == name)
						file.symbols[wanted] = symbol.st_value;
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
