# What address_layout --svg (and every file it writes) must never overwrite,
# however it is named, as far as the build knows it (the install writes the
# whole list, libexec/address_layout/installed_files): each file that
# cmake/install.cmake installs outside the pages, from the
# prefix, which the tool finds above its own directory (as many levels up as
# the bin directory is deep). Included by install.cmake, and by the host
# build of the black-box tests, whose tool is the one that runs there.
include(GNUInstallDirs)
if(NOT DEFINED man_suffix)
	find_program(GZIP gzip)
	set(man_suffix "")
	if(GZIP)
		set(man_suffix .gz)
	endif()
endif()
set(installed_files
	${CMAKE_INSTALL_BINDIR}/address_report${CMAKE_EXECUTABLE_SUFFIX}
	${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:address_layout>
	${CMAKE_INSTALL_MANDIR}/man1/address_report.1${man_suffix}
	${CMAKE_INSTALL_MANDIR}/man1/address_layout.1${man_suffix}
	${CMAKE_INSTALL_DOCDIR}/README.md
	${CMAKE_INSTALL_DOCDIR}/LICENSE
	${CMAKE_INSTALL_DOCDIR}/copyright
	${CMAKE_INSTALL_DOCDIR}/changelog.gz
	${CMAKE_INSTALL_DOCDIR}/examples/autograders/gradescope/setup.sh
	${CMAKE_INSTALL_DOCDIR}/examples/autograders/gradescope/run_autograder
	${CMAKE_INSTALL_DOCDIR}/examples/autograders/gradescope/points.txt
	${CMAKE_INSTALL_DOCDIR}/examples/autograders/github-classroom/classroom.yml)
if(TARGET refuse_alloc)
	list(APPEND installed_files libexec/address_layout/$<TARGET_FILE_NAME:refuse_alloc>)
endif()
if(TARGET check_junit)
	list(APPEND installed_files libexec/address_layout/$<TARGET_FILE_NAME:check_junit>)
endif()
string(REGEX MATCHALL "[^/]+" bindir_parts ${CMAKE_INSTALL_BINDIR})
list(LENGTH bindir_parts bindir_depth)
target_compile_definitions(address_layout PRIVATE ADDRESS_LAYOUT_BINDIR_DEPTH=${bindir_depth}
	"ADDRESS_LAYOUT_INSTALLED=\"$<JOIN:${installed_files},:>\"")
