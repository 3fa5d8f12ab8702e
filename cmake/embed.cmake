# Writes the files given as a C++ source that holds each as a byte array,
# so that a program carries them inside it. Run at build time:
#
#   cmake -DOUTPUT=file.cpp -DNAMESPACE=ns -DINPUTS="a.html|b.css|c.js=c_1.js+c_2.js" -P embed.cmake
#
# Each file a.b becomes `extern const std::string_view a_b` in NAMESPACE,
# its bytes as they are; NAME=PART+PART+... becomes one, NAME's, of its
# parts' bytes joined in that order, as a file kept in parts by concern.
# A byte array and not a string literal: any byte goes, and no compiler's
# limit on a literal's length applies.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(text "// Generated from ${INPUTS} by cmake/embed.cmake: edit those, not this.\n")
string(APPEND text "#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
foreach(input IN LISTS INPUTS)
	if(input MATCHES "^([^=]+)=(.+)$")
		set(name ${CMAKE_MATCH_1})
		string(REPLACE "+" ";" parts "${CMAKE_MATCH_2}")
	else()
		get_filename_component(name ${input} NAME)
		set(parts ${input})
	endif()
	string(MAKE_C_IDENTIFIER ${name} id)
	set(bytes "")
	foreach(part IN LISTS parts)
		file(READ ${part} part_bytes HEX)
		string(APPEND bytes "${part_bytes}")
	endforeach()
	string(LENGTH "${bytes}" digits)
	math(EXPR size "${digits} / 2")
	string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${bytes}")
	string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n" bytes "${bytes}")
	string(APPEND text "\nstatic const char ${id}_bytes[] = {\n${bytes}\n'\\0'};\n"
		"extern const std::string_view ${id}{${id}_bytes, ${size}};\n")
endforeach()
string(APPEND text "\n} // namespace ${NAMESPACE}\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
