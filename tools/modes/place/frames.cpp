// A place on a stack: the frame that held it, from the return addresses
// above it (and, as it was written, below it) and the calls before them.
#include "modes/place/explainer.h"

#include <elf.h>

#include <cstring>

#include "process/x86_call.h"
#include "render/text.h"

namespace place {

void
Explainer::frame(Explained &e, const Snapshot *s)
{
	if (machine != EM_X86_64 && machine != EM_386) {
		e.unknown.push_back("its frame: return addresses are read on x86 alone");
		return;
	}
	if (s == nullptr || s->above.empty()) {
		e.unknown.push_back("its frame: the stack above it could not be read");
		return;
	}
	// The words above it that point just past a call: return addresses, of
	// live frames or of ones that have returned and left them behind.
	struct Call {
		std::size_t k;
		std::uint64_t to;                         // the return address
		bool direct;
		std::optional<std::uint64_t> target;      // what a direct call calls
	};
	// The word v at slot as a return address, if it is one: what it returns
	// to follows a call instruction (process/x86_call.h).
	auto call_at = [&](std::uint64_t slot, std::uint64_t v) -> std::optional<Call> {
		auto code = memory.code.find(v);
		if (code == memory.code.end())
			return std::nullopt;
		std::optional<x86::Call_instruction> instruction = x86::call_ending_at(code->second, v, word);
		if (!instruction)
			return std::nullopt;
		Call call{static_cast<std::size_t>(slot - e.address), v, instruction->direct, instruction->target};
		// 32-bit x86 code that is position-independent calls a thunk for
		// its own address, which returns at once: no frame's link.
		if (call.direct && symbolised(*call.target).find("__x86.get_pc_thunk.") != std::string::npos)
			return std::nullopt;
		return call;
	};
	std::vector<Call> calls;
	// Above the object itself (4 bytes at least: what it holds is its own).
	for (const auto &[slot, v] : aligned_words(s->above, e.address, word))
		if (slot >= e.address + 4)
			if (std::optional<Call> call = call_at(slot, v))
				calls.push_back(*call);
	// Where the function that holds a code address starts, by its file's symbols.
	auto start_of = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
		int t = holding(layout.mappings, address);
		Placed_object placed = t < 0 ? Placed_object{} : object_of(static_cast<std::size_t>(t));
		if (!placed || !placed.object->trouble.empty())
			return std::nullopt;
		const Elf_symbol *symbol = symbol_at(placed.object->image, address - placed.bias);
		return symbol == nullptr ? std::nullopt : std::optional<std::uint64_t>(symbol->value + placed.bias);
	};
	auto through_plt = [&](std::uint64_t target) {
		int t = holding(layout.mappings, target);
		Placed_object placed = t < 0 ? Placed_object{} : object_of(static_cast<std::size_t>(t));
		const Elf_section *section = !placed || !placed.object->trouble.empty() ? nullptr
		    : section_at(placed.object->image, target - placed.bias);
		return section != nullptr && section->name.rfind(".plt", 0) == 0;
	};
	// A function's name as the table gives it: "print_stack(int)", or
	// "environ in libc.so.6" for one of another file.
	auto function_at = [&](std::uint64_t start) {
		std::string called = symbolised(start);
		if (called.size() <= 4 || called.compare(called.size() - 4, 4, "+0x0") != 0)
			return std::string();
		called.resize(called.size() - 4);
		if (std::size_t colon = called.find(": "); called.rfind("in ", 0) == 0 && colon != std::string::npos)
			called = called.substr(colon + 2) + " " + called.substr(0, colon);
		return called;
	};
	std::optional<std::size_t> chosen;
	bool confirmed = false;
	std::string function;
	// As the line was written, the chain of live frames from the writing
	// call's stack pointer up: from each return address, the next is the
	// first above it that called the function it returns into (or called
	// through a pointer or a stub, which may have). Words that frames which
	// have returned left behind are passed over. The frame that holds the
	// line lies between two links: it is the function the lower one returns
	// into, and the upper one is its return address.
	std::vector<Call> below;
	if (s->at_write)
		for (const auto &[slot, v] : aligned_words(s->under, s->under_from, word))
			if (std::optional<Call> call = call_at(slot, v))
				below.push_back(*call);
	auto at = [&](std::size_t i) -> const Call & { return i < below.size() ? below[i] : calls[i - below.size()]; };
	for (std::size_t link = 0, next = 1; !below.empty() && next < below.size() + calls.size(); ++next) {
		std::optional<std::uint64_t> into = start_of(at(link).to);
		const Call &c = at(next);
		bool strict = into && c.direct && c.target == into;
		if (next >= below.size()) {
			// Across the line, only a call to that very function links.
			if (!strict)
				continue;
			chosen = next - below.size();
			confirmed = true;
			function = function_at(*into);
			break;
		}
		if (into && c.direct && !through_plt(*c.target) && !strict)
			continue;   // a call to another function: left behind
		link = next;
	}
	// Else, where a call in the chain was a tail call or through a pointer:
	// the return address nearest below it returns into its frame's function,
	// and the first call above to that function, or through a pointer just
	// above it, is its frame's return address.
	if (!chosen && !below.empty() && !calls.empty()) {
		if (std::optional<std::uint64_t> own = start_of(below.back().to)) {
			for (std::size_t i = 0; i < calls.size() && !chosen; ++i)
				if (calls[i].direct && calls[i].target == own) {
					chosen = i;
					confirmed = true;
				}
			if (!chosen && !calls[0].direct)
				chosen = 0;
			if (chosen)
				function = function_at(*own);
		}
	}
	// Else the first return address above that a frame above confirms: one
	// whose own call went to the function this one returns into, or the
	// next one above, if it called through a pointer or a stub. A word left
	// behind by a frame that has returned is seldom so confirmed.
	for (std::size_t i = 0; !chosen && i < calls.size() && !confirmed; ++i) {
		std::optional<std::uint64_t> into = start_of(calls[i].to);
		for (std::size_t j = i + 1; j < calls.size() && !confirmed; ++j)
			confirmed = (into && calls[j].direct && calls[j].target == into) ||
			    (j == i + 1 && (!calls[j].direct || through_plt(*calls[j].target)));
		if (confirmed)
			chosen = i;
	}
	if (!chosen && !calls.empty())
		chosen = 0;
	if (chosen) {
		const Call &call = calls[*chosen];
		Explained::Frame f;
		f.slot = e.address + call.k;
		f.return_address = call.to;
		f.returns_into = symbolised(call.to);
		f.at_write = s->at_write;
		f.confirmed = confirmed;
		// Called at its start: the function is the one whose frame it is.
		f.function = function;
		if (f.function.empty() && call.direct && !through_plt(*call.target))
			f.function = function_at(*call.target);
		if (f.function.empty())
			e.unknown.push_back("the function whose frame holds it: it was called " +
			    std::string(call.direct ? "through a stub" : "indirectly"));
		if (!confirmed)
			e.unknown.push_back(call.direct ? "whether this is its frame's return address: no call above it to "
			                                  "the function below confirms it"
			                                : "that this call reached it: it went through a pointer or a stub");
		e.frame = f;
		return;
	}
	const Mapping &m = layout.mappings[static_cast<std::size_t>(e.mapping)];
	bool thread_top = region_of(static_cast<std::size_t>(e.mapping)).rfind("a thread's stack", 0) == 0 &&
	    m.end - e.address <= (std::uint64_t{64} << 10);
	e.unknown.push_back(std::string("its frame: no return address above it") +
	    (s->at_write ? "" : " (read at the exit, when the frame may have returned)") +
	    (thread_top ? "; glibc keeps a thread's thread_local variables and its descriptor at the top of "
	                  "its stack's mapping, above its frames" : ""));
}

} // namespace place
