# No file of tools/ names a file of Linux's /proc but those of proc/linux/,
# the platform's own (proc/platform.h): comments too, so that the seam stays
# the one place a port looks. Run as cmake -DTOOLS=DIR -P platform_lint.cmake.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${TOOLS} ${TOOLS}/*)
set(found "")
foreach(file IN LISTS files)
	if(file MATCHES "^proc/linux/")
		continue()
	endif()
	file(STRINGS ${TOOLS}/${file} lines REGEX "/proc/")
	foreach(line IN LISTS lines)
		string(STRIP "${line}" line)
		string(APPEND found "\n  tools/${file}: ${line}")
	endforeach()
endforeach()
if(found)
	message(FATAL_ERROR "\"/proc/\" outside tools/proc/linux/ (a name of the platform's, proc/platform.h):${found}")
endif()
message(STATUS "${CMAKE_CURRENT_LIST_FILE}: no \"/proc/\" outside tools/proc/linux/ in ${TOOLS}")
