#include "proc/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "proc/platform.h"
#include "proc/proc_files.h"
#include "render/names.h"
#include "render/text.h"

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

namespace {

// Why the names of a symbol table cannot be read, or "": its link must be
// a string table of the file. Both readers below take such a table as none,
// so that a damaged file is one thing to each of their users.
std::string
names_trouble(Elf *elf, const GElf_Shdr &table)
{
	std::size_t count = 0;
	GElf_Shdr strings;
	Elf_Scn *linked = elf_getshdrnum(elf, &count) == 0 && table.sh_link != 0 && table.sh_link < count
	    ? elf_getscn(elf, table.sh_link) : nullptr;
	if (linked == nullptr || gelf_getshdr(linked, &strings) == nullptr || strings.sh_type != SHT_STRTAB)
		return "its symbol table's names are said to be in section " + std::to_string(table.sh_link) + " of " +
		    std::to_string(count) + ", which is no string table";
	return "";
}

} // namespace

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
			if (std::string trouble = names_trouble(elf, section_header); !trouble.empty()) {
				if (full)
					file.symbol_trouble = trouble;
				continue;
			}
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

Elf_image
read_elf_image(const std::string &path)
{
	Elf_image image;
	if (elf_version(EV_CURRENT) == EV_NONE) {
		image.error = elf_errmsg(-1);
		return image;
	}
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		image.error = std::strerror(errno);
		return image;
	}
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	GElf_Ehdr header;
	std::size_t names = 0;
	if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr ||
	    elf_getshdrstrndx(elf, &names) != 0) {
		image.error = "not an ELF file";
		if (elf != nullptr)
			(void)elf_end(elf);
		(void)close(fd);
		return image;
	}
	image.bits = gelf_getclass(elf) == ELFCLASS32 ? 32 : 64;
	image.machine = header.e_machine;
	image.little_endian = header.e_ident[EI_DATA] != ELFDATA2MSB;
	image.position_independent = header.e_type == ET_DYN;
	std::size_t count = 0;
	(void)elf_getphdrnum(elf, &count);
	for (std::size_t i = 0; i < count && i < max_elf_sections; ++i) {
		GElf_Phdr segment;
		if (gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr)
			continue;
		if (segment.p_type == PT_INTERP)
			image.dynamic = true;
		if (segment.p_type == PT_LOAD)
			image.loads.push_back({segment.p_vaddr, segment.p_memsz, segment.p_offset, segment.p_filesz});
	}
	// .symtab where there is one; .dynsym's, which every shared library
	// keeps, where it is stripped.
	std::vector<Elf_symbol> dynamic_symbols;
	std::size_t sections = 0;
	for (Elf_Scn *section = nullptr; (section = elf_nextscn(elf, section)) != nullptr && sections++ < max_elf_sections;) {
		GElf_Shdr sh;
		if (gelf_getshdr(section, &sh) == nullptr)
			continue;
		const char *name = elf_strptr(elf, names, sh.sh_name);
		// a name as long as the file: cut, with its mark, as every name is
		if ((sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_size > 0 && name != nullptr)
			image.sections.push_back({cut(name, render::max_name_bytes), sh.sh_addr, sh.sh_size, sh.sh_offset, sh.sh_type != SHT_NOBITS,
			    (sh.sh_flags & SHF_WRITE) != 0, (sh.sh_flags & SHF_EXECINSTR) != 0, (sh.sh_flags & SHF_TLS) != 0});
		Elf_Data *data;
		if ((sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) || sh.sh_entsize == 0 ||
		    (data = elf_getdata(section, nullptr)) == nullptr)
			continue;
		bool dynamic = sh.sh_type == SHT_DYNSYM;
		if (std::string trouble = names_trouble(elf, sh); !trouble.empty()) {
			if (!dynamic)
				image.symbol_trouble = trouble;
			continue;
		}
		image.symbol_table = image.symbol_table || !dynamic;
		std::vector<Elf_symbol> &into = dynamic ? dynamic_symbols : image.symbols;
		for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize && into.size() < max_elf_symbols; ++i) {
			GElf_Sym symbol;
			const char *symbol_name;
			if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr || symbol.st_shndx == SHN_UNDEF ||
			    (symbol_name = elf_strptr(elf, sh.sh_link, symbol.st_name)) == nullptr || *symbol_name == '\0')
				continue;
			std::string_view n = symbol_name;
			if (n == "main_arena" || n == "__libc_malloc")
				image.glibc_malloc = true;
			if (dynamic && n == "malloc")
				image.exports_malloc = true;
			int type = GELF_ST_TYPE(symbol.st_info);
			if (type == STT_FUNC || type == STT_OBJECT || type == STT_NOTYPE || type == STT_GNU_IFUNC)
				into.push_back({symbol_name, symbol.st_value, symbol.st_size,
				    type == STT_FUNC || type == STT_GNU_IFUNC});
		}
	}
	if (!image.symbol_table)
		image.symbols = std::move(dynamic_symbols);
	(void)elf_end(elf);
	(void)close(fd);
	// Stable: .tbss, which takes no room of its own, keeps its place before
	// the section that starts where it does, as the file has them.
	std::stable_sort(image.sections.begin(), image.sections.end(),
	    [](const Elf_section &a, const Elf_section &b) { return a.address < b.address; });
	// The symbols stay in the file's order: a run asks of a few addresses
	// (its lines, their frames), each found in one pass, where sorting a
	// library's thousands would cost more than all of them.
	return image;
}

#else

Elf_file
read_elf(const std::string &, const std::vector<std::string> &)
{
	Elf_file file;
	file.error = "this build has no ELF reader (libelf)";
	return file;
}

Elf_image
read_elf_image(const std::string &)
{
	Elf_image image;
	image.error = "this build has no ELF reader (libelf)";
	return image;
}

#endif

const Elf_section *
section_at(const Elf_image &image, std::uint64_t linked)
{
	for (const Elf_section &s : image.sections)
		if (!s.per_thread && s.address <= linked && linked - s.address < s.size)
			return &s;
	return nullptr;
}

namespace {

// Of two names for one place, whether a reads better than b.
bool
better_name(const std::string &a, const std::string &b)
{
	std::size_t ua = a.find_first_not_of('_'), ub = b.find_first_not_of('_');
	if (ua != ub)
		return ua < ub;
	if (a.size() != b.size())
		return a.size() < b.size();
	return a < b;
}

} // namespace

const Elf_symbol *
symbol_at(const Elf_image &image, std::uint64_t linked)
{
	const Elf_symbol *best = nullptr;
	for (const Elf_symbol &s : image.symbols) {
		bool holds = s.value <= linked && (s.size > 0 ? linked - s.value < s.size : linked == s.value);
		if (!holds)
			continue;
		// The innermost: the one that starts nearest, then by name.
		if (best == nullptr || s.value > best->value ||
		    (s.value == best->value && (s.size > 0) > (best->size > 0)) ||
		    (s.value == best->value && (s.size > 0) == (best->size > 0) && better_name(s.name, best->name)))
			best = &s;
	}
	return best;
}

std::optional<std::uint64_t>
file_offset_of(const Elf_image &image, std::uint64_t linked)
{
	for (const Elf_segment &load : image.loads)
		if (load.address <= linked && linked - load.address < load.file_size)
			return load.offset + (linked - load.address);
	return std::nullopt;
}

std::optional<std::uint64_t>
bias_from_mapping(const Elf_image &image, std::uint64_t start, std::uint64_t offset, std::uint64_t page_size)
{
	if (page_size == 0 || (page_size & (page_size - 1)) != 0)
		return std::nullopt;
	for (const Elf_segment &load : image.loads) {
		std::uint64_t first = load.offset & ~(page_size - 1);
		if (offset < first || offset - first >= load.file_size + (load.offset - first))
			continue;
		// The mapping's start is the segment's page, moved as the file was.
		std::uint64_t linked = (load.address & ~(page_size - 1)) + (offset - first);
		return start - linked;
	}
	return std::nullopt;
}

std::optional<std::uint64_t>
load_bias(int pid, const Elf_file &file)
{
	std::string auxv = platform::read(pid, platform::File::auxv, 1 << 16);
	for (auto [type, value] : word_pairs(auxv, file.bits == 32 ? 4 : 8)) {
		if (type == AT_ENTRY)
			return value - file.entry;
		if (type == AT_NULL)
			break;
	}
	return std::nullopt;
}
