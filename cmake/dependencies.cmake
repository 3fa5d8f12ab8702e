# What address_layout and the tests need that CMake must find, each with the
# Debian package that brings it. One that is missing stops the configure
# with one line naming the packages to install, before anything else fails.
# (.ci/packages lists every package the project uses.)

set(address_report_missing "")

# Notes PACKAGE as needed when FOUND is false.
function(address_report_need found package)
	if(NOT ${found})
		list(APPEND address_report_missing ${package})
		set(address_report_missing ${address_report_missing} PARENT_SCOPE)
	endif()
endfunction()

# Stops, naming every package noted as needed, if there is one.
function(address_report_stop_if_missing)
	if(address_report_missing)
		list(REMOVE_DUPLICATES address_report_missing)
		list(JOIN address_report_missing " " packages)
		# The leading space keeps CMake from wrapping it: one line to copy.
		message(FATAL_ERROR " What the build needs is missing; on Debian: apt-get install ${packages}")
	endif()
endfunction()

# The program's symbol table, for where its main and static_data are:
# elfutils' libelf, found through pkg-config. Needed where the tool is built
# for this machine; a build for another has no libelf for its machine, and
# its tool says so where it would use one.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
	find_package(PkgConfig QUIET)
	address_report_need(PKG_CONFIG_FOUND pkg-config)
	if(PKG_CONFIG_FOUND)
		pkg_check_modules(libelf QUIET IMPORTED_TARGET libelf)
	endif()
	address_report_need(libelf_FOUND libelf-dev)
endif()

# The filter of the kernel's (seccomp) that stops a traced program only at
# the system calls a mode watches: libseccomp, found through pkg-config.
# Needed where the tool is built for this machine; a build for another
# stops its program at every call.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
	if(PKG_CONFIG_FOUND)
		pkg_check_modules(libseccomp QUIET IMPORTED_TARGET libseccomp)
	endif()
	address_report_need(libseccomp_FOUND libseccomp-dev)
endif()

# The XML library that --check --junit writes its JUnit XML with (and with
# which the tests read the pictures back), for the tool built for this machine.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
	find_package(LibXml2 QUIET)
	address_report_need(LibXml2_FOUND libxml2-dev)
endif()

# The JSON library of --json, headers alone.
find_package(nlohmann_json 3 QUIET CMAKE_FIND_ROOT_PATH_BOTH)
address_report_need(nlohmann_json_FOUND nlohmann-json3-dev)

# The tests: GoogleTest, built for this machine or, for another, from
# Debian's sources; libxml2, with which they read the pictures back.
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
	find_package(GTest 1.10 QUIET)
	if(NOT GTest_FOUND AND NOT EXISTS /usr/src/googletest/CMakeLists.txt)
		if(CMAKE_CROSSCOMPILING)
			address_report_need(GTest_FOUND googletest)
		else()
			address_report_need(GTest_FOUND libgtest-dev)
		endif()
	endif()
	if(NOT CMAKE_CROSSCOMPILING)
		find_package(LibXml2 QUIET)
		address_report_need(LibXml2_FOUND libxml2-dev)
	endif()
endif()

address_report_stop_if_missing()
