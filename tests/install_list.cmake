# Installs the build under a scratch prefix and compares the list the install
# wrote (which address_layout refuses to write over) with what is there:
# every file installed, and nothing else.
#	cmake -DBUILD=DIR -DROOT=SCRATCH -P install_list.cmake
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${ROOT}
	RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE complaints)
if(status)
	message(FATAL_ERROR "cmake --install (status ${status}): ${complaints}")
endif()
file(STRINGS ${ROOT}/libexec/address_layout/installed_files listed)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(SORT listed)
list(SORT found)
if(NOT listed STREQUAL found)
	set(only_listed ${listed})
	list(REMOVE_ITEM only_listed ${found})
	set(only_found ${found})
	list(REMOVE_ITEM only_found ${listed})
	message(FATAL_ERROR "the list is not what was installed: listed only: ${only_listed}; installed only: ${only_found}")
endif()
# the pages, their pictures and examples among them, not only the programs
foreach(page docs/html.md docs/examples/six_lines.c docs/address_layout.svg)
	list(FIND listed share/doc/address-report/${page} at)
	if(at LESS 0)
		message(FATAL_ERROR "${page} is not listed")
	endif()
endforeach()
list(LENGTH listed count)
message("${count} files installed, each listed")
file(REMOVE_RECURSE ${ROOT})
