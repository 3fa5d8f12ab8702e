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
	// Four bytes of magic, then the class. Anything that does not give these five bytes, such as a
	// script, counts as 64 bits. The literal is split because the E would otherwise be read as
	// another hex digit of \x7f.
	std::string head = read_file(program, 5);
	return head.size() == 5 && head.compare(0, 4, "\x7f" "ELF") == 0 && head[4] == ELFCLASS32 ? 32 : 64;
}

const Elf_symbol *
Elf_file::holding(std::uint64_t address) const
{
	for (const Elf_symbol &s : symbols)
		if (s.named_object && address >= s.value && (address < s.value + s.size || (s.size == 0 && address == s.value)))
			return &s;
	return nullptr;
}

const Elf_symbol *
Elf_file::named(const std::string &name) const
{
	for (const Elf_symbol &s : symbols)
		if (s.named_object && s.name == name)
			return &s;
	return nullptr;
}

std::string
Elf_file::section_of(const Elf_symbol &symbol) const
{
	return symbol.section != 0 && symbol.section < headers.size() ? headers[symbol.section].first : "";
}

bool
Elf_file::initialised(const Elf_symbol &symbol) const
{
	return symbol.section != 0 && symbol.section < headers.size() && headers[symbol.section].second;
}

#if defined(HAVE_LIBELF)
#include <gelf.h>
#include <libelf.h>

namespace {

// Why the names of a symbol table cannot be read, or "": its link must be
// a string table of the file. The reader takes such a table as none, so
// that a damaged file is one thing to each of its users.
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
		if (elf != nullptr)
			(void)elf_end(elf);
		(void)close(fd);
		return file;
	}
	file.bits = gelf_getclass(elf) == ELFCLASS32 ? 32 : 64;
	file.machine = header.e_machine;
	file.little_endian = header.e_ident[EI_DATA] != ELFDATA2MSB;
	file.position_independent = header.e_type == ET_DYN;
	file.entry = header.e_entry;
	std::size_t count = 0;
	(void)elf_getphdrnum(elf, &count);
	for (std::size_t i = 0; i < count && i < max_elf_sections; ++i) {
		GElf_Phdr segment;
		if (gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr)
			continue;
		if (segment.p_type == PT_INTERP)
			file.dynamic = true;
		if (segment.p_type == PT_LOAD)
			file.loads.push_back({segment.p_vaddr, segment.p_memsz, segment.p_offset, segment.p_filesz});
	}
	std::size_t strings = 0;
	file.section_names = elf_getshdrstrndx(elf, &strings) == 0;
	// The sections, each by its index (the symbols name theirs so).
	file.headers.emplace_back("", false);
	for (Elf_Scn *section = nullptr;
	     (section = elf_nextscn(elf, section)) != nullptr && file.headers.size() <= max_elf_sections;) {
		GElf_Shdr sh;
		const char *name = nullptr;
		if (gelf_getshdr(section, &sh) == nullptr) {
			file.headers.emplace_back("", false);
			continue;
		}
		if (file.section_names)
			name = elf_strptr(elf, strings, sh.sh_name);
		file.headers.emplace_back(name != nullptr ? name : "", sh.sh_type != SHT_NOBITS);
		// a name as long as the file: cut, with its mark, as every name is
		if ((sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_size > 0 && name != nullptr)
			file.sections.push_back({cut(name, render::max_name_bytes), sh.sh_addr, sh.sh_size, sh.sh_offset, sh.sh_type != SHT_NOBITS,
			    (sh.sh_flags & SHF_WRITE) != 0, (sh.sh_flags & SHF_EXECINSTR) != 0, (sh.sh_flags & SHF_TLS) != 0});
	}
	// .symtab where there is one; .dynsym's, which every shared library
	// keeps, where it is stripped.
	std::vector<Elf_symbol> dynamic_symbols;
	std::size_t named_objects = 0;
	std::size_t sections = 0;
	for (Elf_Scn *section = nullptr; (section = elf_nextscn(elf, section)) != nullptr && sections++ < max_elf_sections;) {
		GElf_Shdr sh;
		Elf_Data *data;
		if (gelf_getshdr(section, &sh) == nullptr || (sh.sh_type != SHT_SYMTAB && sh.sh_type != SHT_DYNSYM) ||
		    sh.sh_entsize == 0 || (data = elf_getdata(section, nullptr)) == nullptr)
			continue;
		bool dynamic = sh.sh_type == SHT_DYNSYM;
		if (std::string trouble = names_trouble(elf, sh); !trouble.empty()) {
			if (!dynamic)
				file.symbol_trouble = trouble;
			continue;
		}
		file.has_symbol_table = file.has_symbol_table || !dynamic;
		std::vector<Elf_symbol> &into = dynamic ? dynamic_symbols : file.symbols;
		std::size_t entries = sh.sh_size / sh.sh_entsize;
		// room for them all at once (most are kept): as many as its data
		// holds, within the bound
		std::size_t held = data->d_size / (file.bits == 32 ? sizeof(Elf32_Sym) : sizeof(Elf64_Sym));
		into.reserve(into.size() + std::min({entries, held, max_elf_symbols - into.size()}));
		for (std::size_t i = 0; i < entries && into.size() < max_elf_symbols; ++i) {
			GElf_Sym symbol;
			const char *symbol_name;
			// an import's name only where names are asked for
			if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr ||
			    (symbol.st_shndx == SHN_UNDEF && names.empty()) ||
			    (symbol_name = elf_strptr(elf, sh.sh_link, symbol.st_name)) == nullptr || *symbol_name == '\0')
				continue;
			std::string_view n = symbol_name;
			if (symbol.st_shndx == SHN_UNDEF) {
				for (const std::string &w : names)
					if (w == n)
						file.imports.push_back(w);
				continue;
			}
			if (n == "main_arena" || n == "__libc_malloc")
				file.glibc_malloc = true;
			if (dynamic && n == "malloc")
				file.exports_malloc = true;
			if (!dynamic)
				for (const std::string &w : names)
					if (w == n)
						file.wanted[w] = symbol.st_value;
			int type = GELF_ST_TYPE(symbol.st_info);
			if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE && type != STT_GNU_IFUNC)
				continue;
			Elf_symbol &s = into.emplace_back();
			s.name.assign(n);
			s.value = symbol.st_value;
			s.size = symbol.st_size;
			s.function = type == STT_FUNC || type == STT_GNU_IFUNC;
			if (symbol.st_shndx < SHN_LORESERVE && symbol.st_shndx < file.headers.size())
				s.section = symbol.st_shndx;
			s.named_object = !dynamic && (type == STT_FUNC || type == STT_OBJECT) && s.section != 0 &&
			    named_objects < max_named_objects;
			named_objects += s.named_object ? 1 : 0;
		}
	}
	if (!file.has_symbol_table)
		file.symbols = std::move(dynamic_symbols);
	(void)elf_end(elf);
	(void)close(fd);
	// Stable: .tbss, which takes no room of its own, keeps its place before
	// the section that starts where it does, as the file has them.
	std::stable_sort(file.sections.begin(), file.sections.end(),
	    [](const Elf_section &a, const Elf_section &b) { return a.address < b.address; });
	// The symbols stay in the file's order: a run asks of a few addresses
	// (its lines, their frames), each found in one pass, where sorting a
	// library's thousands would cost more than all of them.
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

const Elf_section *
section_at(const Elf_file &image, std::uint64_t linked)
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
	// Fewer leading underscores win, then the shorter name, then the alphabet: "malloc" beats
	// "__libc_malloc". A name of underscores only gives npos and so ranks last. The last test
	// makes the choice independent of the symbols' order.
	std::size_t ua = a.find_first_not_of('_'), ub = b.find_first_not_of('_');
	if (ua != ub)
		return ua < ub;
	if (a.size() != b.size())
		return a.size() < b.size();
	return a < b;
}

} // namespace

const Elf_symbol *
symbol_at(const Elf_file &image, std::uint64_t linked)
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
file_offset_of(const Elf_file &image, std::uint64_t linked)
{
	for (const Elf_segment &load : image.loads)
		if (load.address <= linked && linked - load.address < load.file_size)
			return load.offset + (linked - load.address);
	return std::nullopt;
}

std::optional<std::uint64_t>
bias_from_mapping(const Elf_file &image, std::uint64_t start, std::uint64_t offset, std::uint64_t page_size)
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
	return entry_bias(platform::read(pid, platform::File::auxv, 1 << 16), file);
}

std::optional<std::uint64_t>
entry_bias(std::string_view auxv, const Elf_file &file)
{
	for (auto [type, value] : word_pairs(auxv, file.bits == 32 ? 4 : 8)) {
		if (type == AT_ENTRY)
			return value - file.entry;
		if (type == AT_NULL)
			break;
	}
	return std::nullopt;
}
