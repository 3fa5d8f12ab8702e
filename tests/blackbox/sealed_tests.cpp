// address_layout against what a program does to it: its working folder
// tampered with, names that demangle without end, control bytes in its
// symbols, a class with what cannot be run among it, damaged files, code
// taken away, and outputs aimed where they must not go. Each run from
// outside, as a user runs the tool; what may change files runs as nobody
// where the tests run as root, in a scratch folder.
#include "blackbox.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "proc/proc_files.h"
#include "table_rows.h"

namespace {

using ::operator<<;

// A check ends within this, whatever its program does (see check_tests.cpp:
// a right check takes up to 15 s on a loaded machine).
constexpr double check_bound = 60;

// Text with its wrapped lines joined again: each line break and the indent
// after it one blank.
std::string
unwrapped(const std::string &text)
{
	std::string out;
	for (std::size_t k = 0; k < text.size(); ++k) {
		if (text[k] == '\n' && k + 1 < text.size() && text[k + 1] == ' ') {
			while (k + 1 < text.size() && text[k + 1] == ' ')
				++k;
			out += ' ';
		} else {
			out += text[k];
		}
	}
	return out;
}

class Sealed : public LayoutToolTest {
protected:
	void
	SetUp() override
	{
		LayoutToolTest::SetUp();
		if (IsSkipped())
			return;
		// the tool's own folders go here, where the test can see them
		tmp = scratch + "/tmp";
		ASSERT_TRUE(std::filesystem::create_directory(tmp));
		(void)chmod(scratch.c_str(), 0755);
		(void)chmod(tmp.c_str(), 01777);
	}

	// The tool with these arguments, in the scratch folder, with TMPDIR its
	// tmp; as nobody where this runs as root (what it is given to write
	// must then be nobody's).
	Ended
	as_user(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv;
		if (geteuid() == 0)
			argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
		argv.insert(argv.end(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", scratch, options.layout_tool});
		argv.insert(argv.end(), args.begin(), args.end());
		return run_tool(argv, {"TMPDIR=" + tmp});
	}

	// What the tool left in its TMPDIR.
	std::vector<std::string>
	left_in_tmp()
	{
		std::vector<std::string> left;
		std::error_code ignored;
		for (const auto &entry : std::filesystem::directory_iterator(tmp, ignored))
			left.push_back(entry.path().filename().string());
		return left;
	}

	// Whether nobody could run the programs of this build from where they are.
	bool
	nobody_can_run()
	{
		if (geteuid() != 0)
			return true;
		Launch launch;
		// as as_user runs it, from the scratch folder
		launch.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "/bin/sh", "-c",
		    "cd \"$0\" && exec \"$@\"", scratch, options.layout_tool, "--version"};
		return run(launch).exited_with(0);
	}

	std::string tmp;
};

// What a program may do to the folder it runs in, between the checker's
// runs and after the last.
struct FolderCase {
	const char *name;
	const char *script;   // before it runs the right program
};

class TamperedFolder : public Sealed, public testing::WithParamInterface<FolderCase> {};

// Whatever the program leaves in its working folder, the check opens
// nothing that can wait and follows no link: it ends in time, fails the
// status rule for it, and leaves no folder behind, whatever its modes.
TEST_P(TamperedFolder, TheCheckEndsInTimeAndRemovesItsFolder)
{
	if (!nobody_can_run())
		GTEST_SKIP() << "nobody cannot run this build's programs from where they are";
	const FolderCase &c = GetParam();
	std::string program = hostile_program(std::string(c.script) + "\nexec \"$PROGRAM\"");
	Ended ended = as_user({"--check", "--json", "--timeout", "20", program});
	EXPECT_LT(seconds, check_bound) << "the check took too long";
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "") << "its folder was removed, and nothing needed saying";
	EXPECT_LT(ended.out.size(), 64u * 1024) << "what it left is named in a few words";
	nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
	bool failed = false;
	for (const nlohmann::json &f : findings["rules"])
		failed = failed || (f["name"] == "status" && f["result"] == "fail");
	EXPECT_TRUE(failed) << ended.out;
	EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << "a working folder was left";
}

INSTANTIATE_TEST_SUITE_P(Sealed, TamperedFolder,
    testing::Values(FolderCase{"a_named_pipe_for_its_file", "rm -f handed_in.txt; mkfifo handed_in.txt"},
	FolderCase{"a_link_to_a_named_pipe", "mkfifo pipe; rm -f handed_in.txt; ln -s pipe handed_in.txt"},
	FolderCase{"a_link_to_a_device", "rm -f handed_in.txt; ln -s /dev/zero handed_in.txt"},
	FolderCase{"a_named_pipe_beside_it", "mkfifo pipe"},
	FolderCase{"a_link_out_of_the_folder", "ln -s \"$DIR\" away"},
	FolderCase{"a_locked_tree", "mkdir -p a/b && touch a/b/f && chmod 000 a/b a && chmod 500 ."},
	FolderCase{"a_locked_folder_and_file", "chmod 000 handed_in.txt; chmod 000 ."},
	FolderCase{"many_files", "i=0; while [ $i -lt 3000 ]; do : > \"file_with_a_long_name_$i\"; i=$((i + 1)); done"}),
    CaseName());

// A class is graded whole: what cannot be run at all (a directory, a
// device, a loop of links, a file that is not executable, a name not on
// PATH) is an error row with its reason, the rest are judged, the table
// and the XML are written, and the status says not every one was checked.
TEST_F(Sealed, AClassIsGradedAroundWhatCannotBeRun)
{
	ASSERT_EQ(symlink("loop_b", (scratch + "/loop_a").c_str()), 0);
	ASSERT_EQ(symlink("loop_a", (scratch + "/loop_b").c_str()), 0);
	std::ofstream(scratch + "/not_executable") << "#!/bin/sh\n";
	std::string xml = scratch + "/class.xml";
	Ended ended = tool({"--check", "--timeout", "20", "--junit", xml, options.program, scratch, "/dev/null",
	    scratch + "/loop_a", scratch + "/not_executable", "no_such_program_here"});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << "\n" << ended.err;
	std::vector<std::string> said = lines_of(ended.err);
	EXPECT_EQ(said.size(), 5u) << ended.err;
	for (const char *why : {"is a directory", "is not a regular file", "Too many levels of symbolic links",
	         "Permission denied", "no such program on PATH"})
		EXPECT_NE(ended.err.find(why), std::string::npos) << why << "\n" << ended.err;
	EXPECT_NE(ended.out.find("1 of 6 programs passed; 5 could not be checked"), std::string::npos) << ended.out;
	std::size_t errors = 0;
	for (const std::string &line : lines_of(ended.out))
		errors += line.size() > 6 && line.compare(line.size() - 6, 6, " error") == 0;
	EXPECT_EQ(errors, 5u) << ended.out;
	std::string junit = read_file(xml);
	EXPECT_NE(junit.find("errors=\"5\""), std::string::npos) << junit.substr(0, 400);
}

// A frame function whose 400-byte name demangles to more than a terabyte:
// the table stays small and is made at once.
TEST_F(Sealed, ANameThatDemanglesWithoutEndStaysSmall)
{
	std::string program = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1) + "long_frame_name";
	if (access(program.c_str(), X_OK) != 0)
		GTEST_SKIP() << "no long_frame_name beside the hostile programs";
	for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--json"}, {"--html", "-"}}) {
		std::vector<std::string> with = args;
		with.push_back(program);
		Ended ended = tool(with);
		EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
		EXPECT_LT(ended.out.size(), (args.empty() ? 100u : 200u) * 1024) << "its output is " << ended.out.size() << " bytes";
		// a generous bound, for a loaded machine: it takes some 10 ms here
		EXPECT_LT(seconds, 20) << "it took " << seconds << " s";
		std::cout << "[ measured ] address_layout";
		for (const std::string &a : args)
			std::cout << " " << a;
		std::cout << ": " << ended.out.size() << " bytes in " << seconds << " s\n";
		if (args.empty()) {
			EXPECT_NE(ended.out.find("_Z5frame1AIS_S_ES_IS0_S0_E"), std::string::npos) << "its name, as the file has it";
			EXPECT_NE(ended.out.find("…"), std::string::npos) << "cut, with a mark";
		}
	}
}

// No byte of a program's symbol names reaches the terminal as it is: the
// checker's hint that names its static local, among every other output.
TEST_F(Sealed, ControlBytesInASymbolAreEscapedInEveryOutput)
{
	std::string source = options.gallery + "/wrong_static_local";
	std::string bytes = read_file(source);
	std::size_t at = bytes.find(std::string("static_data.0\0", 14));
	if (bytes.empty() || at == std::string::npos)
		GTEST_SKIP() << "no wrong_static_local with its static_data.0 in the gallery";
	bytes.replace(at, 13, "static_data.\x1b");
	std::string program = scratch + "/escapes";
	std::ofstream(program, std::ios::binary) << bytes;
	ASSERT_EQ(chmod(program.c_str(), 0755), 0);
	for (const std::vector<std::string> &args : {std::vector<std::string>{"--check"}, {"--check", "--timeout", "20", program},
	         {}, {"--steps"}}) {
		std::vector<std::string> with = args;
		with.push_back(program);
		Ended ended = tool(with);
		EXPECT_EQ(ended.error, "");
		EXPECT_EQ(ended.out.find('\x1b'), std::string::npos) << ended.out;
		EXPECT_EQ(ended.err.find('\x1b'), std::string::npos) << ended.err;
		if (args.size() == 1 && args[0] == "--check") {
			EXPECT_NE(ended.out.find("static_data.\\x1B"), std::string::npos) << ended.out;
		}
	}
}

// A program whose symbol table's names are in no string table is one thing
// to the table and the checker: taken as stripped, and each says why.
TEST_F(Sealed, ADamagedSymbolTableIsOneVerdict)
{
	if (options.sanitized)
		GTEST_SKIP() << "with its symbol table damaged, a sanitized build is not known for one, and the memory "
		                "limit refuses its shadow";
	std::string bytes = read_file(options.program);
	if (sizeof(void *) != 8 || bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, 4, "\x7f" "ELF") != 0 ||
	    bytes[EI_CLASS] != ELFCLASS64 || emulated())
		GTEST_SKIP() << "the damage is made to a native 64-bit ELF program";
	Elf64_Ehdr header;
	std::memcpy(&header, bytes.data(), sizeof header);
	bool damaged = false;
	for (std::size_t k = 0; k < header.e_shnum; ++k) {
		std::size_t at = header.e_shoff + k * header.e_shentsize;
		Elf64_Shdr section;
		if (at + sizeof section > bytes.size())
			break;
		std::memcpy(&section, bytes.data() + at, sizeof section);
		if (section.sh_type != SHT_SYMTAB)
			continue;
		section.sh_link = 9999;
		std::memcpy(bytes.data() + at, &section, sizeof section);
		damaged = true;
	}
	if (!damaged)
		GTEST_SKIP() << "the program has no symbol table";
	std::string program = scratch + "/damaged";
	std::ofstream(program, std::ios::binary) << bytes;
	ASSERT_EQ(chmod(program.c_str(), 0755), 0);

	Ended table = tool({program});
	EXPECT_TRUE(table.exited_with(0)) << table.describe() << "\n" << table.err;
	EXPECT_NE(unwrapped(table.out).find("taken as stripped, as its symbol table's names are said to be in section 9999"),
	    std::string::npos) << table.out;
	Ended checked = tool({"--check", "--json", "--timeout", "20", program});
	nlohmann::json findings = nlohmann::json::parse(checked.out, nullptr, false);
	for (const nlohmann::json &f : findings["rules"])
		if (f["name"] == "text" || f["name"] == "static_data") {
			EXPECT_EQ(f["result"], "skip") << f;
			EXPECT_NE(f.value("reason", std::string()).find("taken as stripped"), std::string::npos) << f;
		}
}

// A program that takes its own code away before it exits is not taken for
// a report of another process: the table is shown, and its one line says
// what it did.
TEST_F(Sealed, AProgramThatChangesItsOwnCodeIsToldApart)
{
	std::string program = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1) + "changes_its_code";
	if (access(program.c_str(), X_OK) != 0)
		GTEST_SKIP() << "no changes_its_code beside the hostile programs";
	for (const char *how : {"unmap", "protect"}) {
		Ended ended = tool({hostile_program("exec '" + program + "' " + how)});
		EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
		expect_message(ended, "it unmapped or protected anew its own code before it exited");
		EXPECT_EQ(ended.err.find("another process"), std::string::npos) << ended.err;
		EXPECT_EQ(ended.out.rfind("line ", 0), 0u) << ended.out.substr(0, 400);
	}
}

// A failed study writes no picture, no page and no text, and says why.
TEST_F(Sealed, AFailedStudyWritesNothingAndSaysWhy)
{
	struct {
		std::string program;
		std::vector<std::string> args;
		const char *says;
	} const cases[] = {{hostile_program("\"$PROGRAM\"; exec sleep 1000", "hangs"), {"--timeout", "0.5"},
	                       "3 of 3 runs did not exit in time"},
	    {scratch + "/no_such_program", {}, "3 of 3 runs could not be run ("},
	    {hostile_program("exit 0", "silent"), {}, "3 of 3 runs wrote no report"}};
	for (const auto &c : cases) {
		std::vector<std::string> args = {"--runs", "3", "--svg", scratch + "/s.svg", "--html", scratch + "/s.html"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		args.push_back(c.program);
		Ended ended = tool(args);
		EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
		expect_message(ended, c.says);
		EXPECT_EQ(ended.out, "");
		EXPECT_NE(access((scratch + "/s.svg").c_str(), F_OK), 0) << "a picture was left";
		EXPECT_NE(access((scratch + "/s.html").c_str(), F_OK), 0) << "a page was left";
	}
	// and the page of a lecture, the timeline and a study on one page
	Ended both = tool({"--steps", "--runs", "3", "--html", scratch + "/s.html", hostile_program("exit 0", "silent")});
	EXPECT_TRUE(both.exited_with(1)) << both.describe();
	expect_message(both, "3 of 3 runs wrote no report");
	EXPECT_EQ(both.out, "");
	EXPECT_NE(access((scratch + "/s.html").c_str(), F_OK), 0) << "a page was left";
}

struct OutputCase {
	const char *name;
	std::vector<std::string> args;   // run in the scratch folder, which holds F, a hard link to it
	int status;
	const char *err;                 // what its one line says, or "" for none
	const char *out = "";            // how its stdout starts
};

class Outputs : public Sealed, public testing::WithParamInterface<OutputCase> {};

// "-" is the standard output for every file option; no two outputs may name
// one file, however they name it; a usage line names the word that was
// wrong. What is refused writes nothing.
TEST_P(Outputs, AsTheCommandLineSays)
{
	const OutputCase &c = GetParam();
	std::ofstream(scratch + "/F") << "the user's\n";
	ASSERT_EQ(link((scratch + "/F").c_str(), (scratch + "/hard").c_str()), 0);
	std::vector<std::string> args = c.args;
	for (std::string &a : args)
		if (a == "PROGRAM")
			a = options.program;
	std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", scratch, options.layout_tool};
	argv.insert(argv.end(), args.begin(), args.end());
	Ended ended = run_tool(argv);
	EXPECT_TRUE(ended.exited_with(c.status)) << ended.describe() << "\n" << ended.err;
	expect_message(ended, c.err);
	EXPECT_EQ(ended.out.rfind(c.out, 0), 0u) << ended.out.substr(0, 200);
	EXPECT_EQ(read_file(scratch + "/F"), "the user's\n") << "F was written";
	EXPECT_NE(access((scratch + "/-").c_str(), F_OK), 0) << "a file named - was made";
}

INSTANTIATE_TEST_SUITE_P(Sealed, Outputs,
    testing::Values(OutputCase{"the_page_on_stdout", {"--html", "-", "PROGRAM"}, 0, "", "<!DOCTYPE html>"},
	OutputCase{"the_xml_on_stdout", {"--check", "--timeout", "20", "--junit", "-", "PROGRAM"}, 0, "", "<?xml"},
	OutputCase{"two_documents_on_stdout", {"--svg", "-", "--html", "-", "PROGRAM"}, 2,
	    "both put their document on the standard output", ""},
	OutputCase{"the_page_on_stdout_with_json", {"--json", "--html", "-", "PROGRAM"}, 2, "where --json would go", ""},
	OutputCase{"picture_and_page_one_file", {"--svg", "F", "--html", "F", "PROGRAM"}, 2, "name one file", ""},
	OutputCase{"picture_and_page_one_new_file", {"--svg", "new", "--html", "./new", "PROGRAM"}, 2, "name one file", ""},
	OutputCase{"picture_and_page_by_a_hard_link", {"--svg", "hard", "--html", "F", "PROGRAM"}, 2, "name one file", ""},
	OutputCase{"a_dash_word_after_a_flag", {"--check", "-dash", "PROGRAM"}, 2, "unknown option \"-d\"", ""},
	OutputCase{"a_value_for_a_flag", {"--check=dash", "PROGRAM"}, 2, "\"--check\" takes no value", ""}),
    CaseName());

// Every file the install lists is refused, the pages, their pictures and
// examples among them: in an installed tree of the test's own.
TEST_F(Sealed, EveryFileTheInstallListsIsRefused)
{
	for (const char *dir : {"/usr/bin", "/usr/libexec/address_layout", "/usr/share/doc/address-report/docs/examples"})
		(void)output_of({"mkdir", "-p", scratch + dir});
	(void)output_of({"cp", options.layout_tool, scratch + "/usr/bin/address_layout"});
	const char *const documents[] = {"share/doc/address-report/docs/html.md",
	    "share/doc/address-report/docs/examples/six_lines.c", "share/doc/address-report/docs/address_layout.svg"};
	std::string listed = "bin/address_layout\n";
	for (const char *d : documents) {
		std::ofstream(scratch + "/usr/" + d) << "installed\n";
		listed += std::string(d) + "\n";
	}
	std::ofstream(scratch + "/usr/libexec/address_layout/installed_files") << listed;
	for (const char *d : documents)
		for (const std::vector<std::string> &args :
		    {std::vector<std::string>{"--svg"}, {"--html"}, {"--check", "--junit"}}) {
			std::vector<std::string> argv = {scratch + "/usr/bin/address_layout"};
			argv.insert(argv.end(), args.begin(), args.end());
			argv.push_back(scratch + "/usr/" + d);
			argv.push_back(options.program);
			Ended ended = run_tool(argv);
			EXPECT_TRUE(ended.exited_with(2)) << d << ": " << ended.describe() << "\n" << ended.err;
			expect_message(ended, "is a file installed with address_layout");
			EXPECT_EQ(read_file(scratch + "/usr/" + d), "installed\n") << d << " was overwritten";
		}
}

// --at places every address, those above the kernel's top mapping too.
TEST_F(Sealed, AnAddressAboveTheTopMappingIsInAGap)
{
	if (sizeof(void *) != 8 || options.pointer_bytes != 8)
		GTEST_SKIP() << "a 64-bit address space";
	Ended ended = tool({"--json", "--at", "0xFFFFFFFFFFFFFFFF", "--gaps", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json place = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(place.is_discarded()) << ended.out;
	// the address's gap is the last, which runs to the top of the address space
	const nlohmann::json &gaps = place["gaps"];
	ASSERT_FALSE(gaps.empty());
	EXPECT_TRUE(gaps.back()["end"].is_null()) << gaps.back();
	ASSERT_EQ(place["at"].size(), 1u) << place["at"];
	EXPECT_EQ(place["at"][0]["gap"], gaps.size() - 1) << place["at"][0];
	Ended table = tool({"--at", "0xFFFFFFFFFFFFFFFF", options.program});
	EXPECT_NE(table.out.find("-10000000000000000 ("), std::string::npos) << table.out;
	EXPECT_NE(unwrapped(table.out).find("to the top of the address space"), std::string::npos) << table.out;
}

} // namespace
