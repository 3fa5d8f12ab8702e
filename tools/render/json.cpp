/*
 * Thin helpers over nlohmann's ordered JSON value.
 */
#include "render/json.h"

#include "render/text.h"

namespace render::json {

value
document(const char *kind)
{
	return value{{"format", format}, {"kind", kind}};
}

value
address(std::uint64_t a)
{
	return hex(a);
}

value
address(const std::optional<std::uint64_t> &a)
{
	return a ? address(*a) : value();
}

std::string
dump(const value &document)
{
	// Without the replace handler, dump() would throw on bytes that are not UTF-8.
	return document.dump(-1, ' ', false, value::error_handler_t::replace) + "\n";
}

} // namespace render::json
