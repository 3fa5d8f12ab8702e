// The form of a writer of the checker's findings that is a module of its
// own, loaded (dlopen) only when its format is asked for, so that the
// library it writes with is loaded by no other run: JUnit XML
// (check_junit.so, with libxml2, and through it ICU) is one. A new format of
// this kind is one more module beside it, named check_FORMAT.so, that
// exports findings_write_symbol with C linkage; formats that need no library
// of their own are written in the tool (check_output.cpp).
//
// Plain C data, so that the module depends on nothing of the tool's: every
// text already printable (render/text.h), UTF-8, NUL-ended.
#ifndef CHECK_FINDINGS_WRITER_H
#define CHECK_FINDINGS_WRITER_H

#include <stddef.h>

extern "C" {

// findings_skip_after: skipped because another rule failed, which that
// rule's failure tells: a skip even under strict.
enum Findings_result { findings_pass = 0, findings_fail = 1, findings_skip = 2, findings_skip_after = 3 };

struct Findings_rule {
	const char *name;      // as the format names it: "./report: status", its program's name first
	int result;            // Findings_result
	const char *message;   // a failure's expected, came and hint; a skip's reason; "" for a pass
};

struct Findings_program {
	const char *name;        // the program as given, told apart from another given alike: "./report (2)"
	const char *error;       // why it could not be checked, or ""
	const char *error_name;  // the name of what failed, where error is not "": "./report: build", ": run"
	const char *score, *max_score;   // its points, as the tool writes them: "7.5", "10"
	const Findings_rule *rules;
	size_t rule_count;
};

// Writes the findings of count programs (under strict, a skip is not
// passed) into *out, malloc'd, of *size bytes; the caller frees it. 0 done,
// else not (nothing to free).
typedef int Findings_write(const Findings_program *programs, size_t count, int strict, char **out, size_t *size);

}

// The name the module exports its Findings_write by.
constexpr const char *findings_write_symbol = "address_layout_write_findings";

#endif
