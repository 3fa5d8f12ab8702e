# The Debian package, made by CPack from what cmake/install.cmake installs:
#	cpack --preset deb
if(NOT GZIP)
	message(STATUS "No gzip, which Debian's doc files need: no Debian package")
	return()
endif()
set(ADDRESS_REPORT_MAINTAINER "the address_report project <address-report@example.org>"
	CACHE STRING "The package's Maintainer field, and the author of its changelog entry")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME address-report)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show where the regions of a process's address space lie")
set(CPACK_PACKAGE_DESCRIPTION [=[
address_report writes six lines, one address each: its own code, its
initialised static data, two blocks on the heap and two frames on the
stack, and exits with status 42. address_layout runs it, reads the
kernel's map of that very process as it exits, and shows each line in the
mapping that holds it, as a table and an SVG picture.

For people who learn or teach how a process sits in memory.]=])
set(CPACK_PACKAGE_CONTACT "${ADDRESS_REPORT_MAINTAINER}")
# Debian's section for software for learning and teaching, which is what
# the programs are for.
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
	OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What Debian wants in the doc directory of every package, and cmake
# --install leaves out: the licence as "copyright", and a changelog.
# The day of the build (or of SOURCE_DATE_EPOCH, where that is set).
string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(cmake/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
	COMMAND ${GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/debian/changelog
	DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES LICENSE RENAME copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
	COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
	COMPONENT debian EXCLUDE_FROM_ALL)
# The README links LICENSE: there, a link to the same text as "copyright".
file(CREATE_LINK copyright ${PROJECT_BINARY_DIR}/debian/LICENSE SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/debian/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
	COMPONENT debian EXCLUDE_FROM_ALL)
# Everything cmake --install installs but the licence, and those two.
set(CPACK_INSTALL_CMAKE_PROJECTS
	${PROJECT_BINARY_DIR} ${PROJECT_NAME} Unspecified /
	${PROJECT_BINARY_DIR} ${PROJECT_NAME} debian /)

include(CPack)
