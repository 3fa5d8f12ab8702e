// What the tests' tables of cases share: each case has a name, which
// GoogleTest shows, and ctest with it, instead of the case's bytes.
#ifndef CASE_NAME_H
#define CASE_NAME_H

#include <ostream>
#include <string>

template <class Case>
auto
operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os)
{
	return os << c.name;
}

// The name GoogleTest gives a case of a table.
struct CaseName {
	template <class Info>
	std::string
	operator()(const Info &info) const
	{
		return info.param.name;
	}
};

#endif
