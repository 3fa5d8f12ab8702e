# What is installed: the two programs, the library the tool preloads, their
# man pages, the README, the licence and the pages the README links, with
# their pictures and example programs. Nothing built for the tests or the
# benchmark is.
# The doc directory is named after the package, and a Debian package name
# has no underscores.
set(CMAKE_INSTALL_DOCDIR share/doc/address-report CACHE PATH "Documentation (share/doc/address-report)")
include(GNUInstallDirs)

install(TARGETS address_report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET address_layout)
	install(TARGETS address_layout RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# What address_layout --check preloads to refuse allocations, where the tool
# looks for it: ../libexec/address_layout from its own directory. A module
# no program links with: outside the library path, so that the package has
# no ldconfig to call.
if(TARGET refuse_alloc)
	install(TARGETS refuse_alloc LIBRARY DESTINATION libexec/address_layout)
endif()
# The JUnit writer of --check --junit, a module the tool loads for that
# alone, beside it.
if(TARGET check_junit)
	install(TARGETS check_junit LIBRARY DESTINATION libexec/address_layout)
endif()

# Compressed as Debian's policy asks, with no name or time stamp inside, so
# that the same page gives the same file.
find_program(GZIP gzip)
set(man_pages address_report.1)
if(TARGET address_layout)
	list(APPEND man_pages address_layout.1)
endif()
set(man_suffix "")
if(GZIP)
	set(man_suffix .gz)
endif()
foreach(page IN LISTS man_pages)
	set(source ${PROJECT_SOURCE_DIR}/docs/${page})
	if(GZIP)
		set(built ${PROJECT_BINARY_DIR}/man/${page}.gz)
		add_custom_command(OUTPUT ${built}
			COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
			COMMAND ${GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/${page}
			DEPENDS ${source} VERBATIM)
		list(APPEND built_pages ${built})
	else()
		list(APPEND built_pages ${source})
	endif()
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
add_custom_target(man_pages ALL DEPENDS ${built_pages})
install(FILES ${built_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages, beside the README as in the source tree, so that its links and
# theirs lead to them: the pages, their pictures, the man pages' sources the
# README links, and the example programs the pages have the reader compile.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
	FILES_MATCHING PATTERN "*.md" PATTERN "*.svg" PATTERN "*.png" PATTERN "*.1")
install(DIRECTORY docs/examples DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The autograders' files, for a teacher to copy (docs/grading.md): beside
# the pages as in the source tree, the scripts executable.
install(DIRECTORY examples/autograders DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)
# A component of its own: the Debian package carries the same text as its
# "copyright" file instead.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

if(TARGET address_layout)
	include(${CMAKE_CURRENT_LIST_DIR}/installed_files.cmake)
	# Last: the list of every file installed so far, from the prefix, which
	# address_layout reads to refuse to write over any of them (what it was
	# built knowing, installed_files.cmake's, it refuses as well).
	install(CODE [[
		set(installed_list "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/libexec/address_layout/installed_files")
		set(listed "libexec/address_layout/installed_files\n")
		foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
			# from the prefix, whether or not the manifest names the staging root
			foreach(start IN ITEMS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/" "${CMAKE_INSTALL_PREFIX}/")
				string(LENGTH "${start}" length)
				string(SUBSTRING "${installed}" 0 ${length} head)
				if(head STREQUAL start)
					string(SUBSTRING "${installed}" ${length} -1 installed)
					break()
				endif()
			endforeach()
			string(APPEND listed "${installed}\n")
		endforeach()
		message(STATUS "Installing: ${installed_list}")
		file(WRITE "${installed_list}" "${listed}")
		list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed_list}")
	]])
endif()
