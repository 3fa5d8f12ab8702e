// The checker's findings as JUnit XML, a testsuite a program and a testcase
// a rule, with libxml2: a module of its own (findings_writer.h), which
// address_layout --check --junit alone loads.
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "modes/check/findings_writer.h"

namespace {

// Only the pointer's type changes, to libxml2's unsigned bytes; nothing is copied or converted, so
// s has to be UTF-8 already and end with NUL.
const xmlChar *
text_of(const char *s)
{
	return reinterpret_cast<const xmlChar *>(s);
}

// Each number's text is a temporary that lives to the end of its statement, which is enough
// because xmlNewProp copies its value.
void
count(xmlNodePtr node, std::size_t tests, std::size_t failures, std::size_t errors, std::size_t skipped)
{
	(void)xmlNewProp(node, text_of("tests"), text_of(std::to_string(tests).c_str()));
	(void)xmlNewProp(node, text_of("failures"), text_of(std::to_string(failures).c_str()));
	(void)xmlNewProp(node, text_of("errors"), text_of(std::to_string(errors).c_str()));
	(void)xmlNewProp(node, text_of("skipped"), text_of(std::to_string(skipped).c_str()));
}

} // namespace

// Builds the whole tree, a suite a program, then dumps it to memory and copies the bytes for the
// caller. The texts of programs are read as NUL-ended strings, so none may be null: an absent one
// is "".
extern "C" __attribute__((visibility("default"))) int
address_layout_write_findings(const Findings_program *programs, size_t n, int strict, char **out, size_t *size)
{
	xmlDocPtr doc = xmlNewDoc(text_of("1.0"));
	// Once it is the root, the document owns this node and everything hung below it, so the one
	// xmlFreeDoc frees the tree.
	xmlNodePtr suites = xmlNewNode(nullptr, text_of("testsuites"));
	(void)xmlDocSetRootElement(doc, suites);
	(void)xmlNewProp(suites, text_of("name"), text_of("address_layout --check"));
	std::size_t all_tests = 0, all_failures = 0, all_errors = 0, all_skipped = 0;
	for (const Findings_program *c = programs; c != programs + n; ++c) {
		xmlNodePtr suite = xmlNewChild(suites, nullptr, text_of("testsuite"), nullptr);
		(void)xmlNewProp(suite, text_of("name"), text_of(c->name));
		xmlNodePtr properties = xmlNewChild(suite, nullptr, text_of("properties"), nullptr);
		for (const auto &[key, value] : {std::pair{"score", c->score}, std::pair{"max_score", c->max_score}}) {
			xmlNodePtr property = xmlNewChild(properties, nullptr, text_of("property"), nullptr);
			(void)xmlNewProp(property, text_of("name"), text_of(key));
			(void)xmlNewProp(property, text_of("value"), text_of(value));
		}
		std::size_t tests = 0, failures = 0, errors = 0, skipped = 0;
		// A program with an error gets a testcase of its own, counted as a test too, so that tests
		// less failures, errors and skips leaves the passes.
		if (*c->error != '\0') {
			xmlNodePtr test = xmlNewChild(suite, nullptr, text_of("testcase"), nullptr);
			(void)xmlNewProp(test, text_of("name"), text_of(c->error_name));
			(void)xmlNewProp(test, text_of("classname"), text_of(c->name));
			xmlNodePtr error = xmlNewChild(test, nullptr, text_of("error"), nullptr);
			(void)xmlNewProp(error, text_of("message"), text_of(c->error));
			++tests;
			++errors;
		}
		// For a pass, a failure, a skip and a skip after another, tests is 4; strict gives 2
		// failures and 1 skipped, otherwise it is 1 failure and 2 skipped.
		for (const Findings_rule *f = c->rules; f != c->rules + c->rule_count; ++f) {
			xmlNodePtr test = xmlNewChild(suite, nullptr, text_of("testcase"), nullptr);
			(void)xmlNewProp(test, text_of("name"), text_of(f->name));
			(void)xmlNewProp(test, text_of("classname"), text_of(c->name));
			++tests;
			if (f->result == findings_pass)
				continue;
			// Under --strict a skip is not passed: a failure, saying why;
			// but not one that follows another rule's failure.
			bool failed = f->result == findings_fail || (strict != 0 && f->result == findings_skip);
			xmlNodePtr what = xmlNewChild(test, nullptr, text_of(failed ? "failure" : "skipped"), nullptr);
			(void)xmlNewProp(what, text_of("message"), text_of(f->message));
			if (failed) {
				(void)xmlNewProp(what, text_of("type"), text_of(f->result == findings_fail ? "fail" : "skip"));
				// The message is added as raw text and escaped when the tree is written, so '<' or
				// '&' in it needs no care here.
				xmlNodeAddContent(what, text_of(f->message));
				++failures;
			} else {
				++skipped;
			}
		}
		count(suite, tests, failures, errors, skipped);
		all_tests += tests;
		all_failures += failures;
		all_errors += errors;
		all_skipped += skipped;
	}
	count(suites, all_tests, all_failures, all_errors, all_skipped);
	xmlChar *bytes = nullptr;
	int length = 0;
	// The last argument asks for indented output. The bytes are a buffer apart from the tree,
	// which can therefore be freed before they are looked at.
	xmlDocDumpFormatMemoryEnc(doc, &bytes, &length, "UTF-8", 1);
	xmlFreeDoc(doc);
	if (bytes == nullptr || length <= 0) {
		xmlFree(bytes);
		return 1;
	}
	*out = static_cast<char *>(std::malloc(static_cast<std::size_t>(length)));
	// Copied because the caller frees with free, while libxml2's buffer belongs to xmlFree. Where
	// malloc fails, *out is null and the result is 1, with nothing left to free.
	if (*out != nullptr)
		std::memcpy(*out, bytes, static_cast<std::size_t>(length));
	*size = static_cast<std::size_t>(length);
	xmlFree(bytes);
	return *out != nullptr ? 0 : 1;
}
