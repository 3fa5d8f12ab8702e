// What the tests' tables of cases share: each case has a name, which
// GoogleTest shows, and ctest with it, instead of the case's bytes.
#ifndef CASE_NAME_H
#define CASE_NAME_H

#include <cctype>
#include <ostream>
#include <string>

template <class Case>
auto
operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os)
{
	return os << c.name;
}

// The name GoogleTest gives a case of a table: its own, with every
// character that may not stand in a test's name as '_'.
struct CaseName {
	template <class Info>
	std::string
	operator()(const Info &info) const
	{
		std::string name = info.param.name;
		for (char &c : name)
			if (!std::isalnum(static_cast<unsigned char>(c)))
				c = '_';
		return name;
	}
};

#endif
