// The command line knows a format only by its row: the option of the same
// name sets where it goes. Each format but text (the standard output's
// default) has that option; a format written to a file takes its FILE, and
// JSON nothing.
#include <gtest/gtest.h>

#include <string>

#include "cli/tables.h"
#include "modes/format.h"

namespace {

const cli::Option_row *
option_named(const std::string &name)
{
	for (const cli::Option_row &o : cli::option_rows)
		if (name == o.name)
			return &o;
	return nullptr;
}

TEST(FormatOptions, EachFormatIsSetByTheOptionOfItsName)
{
	for (const Format_row &row : format_rows) {
		const cli::Option_row *o = option_named(row.name);
		if (row.format == Format::text) {
			EXPECT_EQ(o, nullptr) << "text is what is written where nothing else is asked";
			continue;
		}
		ASSERT_NE(o, nullptr) << "no --" << row.name << " for the format " << row.name;
		if (row.to_file)
			EXPECT_STREQ(o->value != nullptr ? o->value : "", "FILE") << "--" << row.name;
		else
			EXPECT_EQ(o->value, nullptr) << "--" << row.name;
	}
}

} // namespace
