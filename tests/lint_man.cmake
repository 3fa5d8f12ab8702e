# Lints the man pages given with mandoc -T lint; any finding fails.
#	cmake -P lint_man.cmake PAGE...
# mandoc looks each cross-reference up among the pages installed on this
# machine, where the project's own are not until it is installed, nor is any
# other page whose package is missing: those lookups are shown, not failed.
find_program(MANDOC mandoc)
if(NOT MANDOC)
	message("skipped: mandoc is not installed, the man pages are not linted")
	return()
endif()

math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 3 ${last})
	list(APPEND pages ${CMAKE_ARGV${i}})
endforeach()
execute_process(COMMAND ${MANDOC} -T lint ${pages}
	RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE complaints)

# Without a mandoc.db, as on a system whose man is man-db, each page found
# by its file name is also reported as missing from the database.
string(REGEX REPLACE "mandoc: outdated mandoc\\.db lacks [^\n]*\n" "" complaints "${complaints}")
string(REGEX MATCHALL "[^\n]*STYLE: referenced manual not found[^\n]*\n" elsewhere "${found}")
string(REGEX REPLACE "[^\n]*STYLE: referenced manual not found[^\n]*\n" "" found "${found}")
foreach(line IN LISTS elsewhere)
	string(STRIP "${line}" line)
	message("not installed here: ${line}")
endforeach()
if(NOT found STREQUAL "" OR NOT complaints STREQUAL "" OR status GREATER 1)
	message(FATAL_ERROR "mandoc -T lint (status ${status}):\n${found}${complaints}")
endif()
