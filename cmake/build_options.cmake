# How everything here is built: the warnings, and address_report_build, the
# options of the program and of everything built to be compared with it.
add_library(address_report_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
	target_compile_options(address_report_warnings INTERFACE -Wall -Wextra -Wpedantic)
endif()

add_library(address_report_build INTERFACE)
target_compile_features(address_report_build INTERFACE cxx_std_17)
target_link_libraries(address_report_build INTERFACE address_report_warnings)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
	# Debian 12's valgrind cannot read the DWARF 5 that clang 14 writes by default.
	target_compile_options(address_report_build INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-gdwarf-4>)
endif()
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
	# The program uses only the C library; clang++ would otherwise record the
	# C++ runtime as needed at load time all the same.
	target_link_options(address_report_build INTERFACE LINKER:--as-needed)
endif()
if(ADDRESS_REPORT_SANITIZE)
	set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
	target_compile_options(address_report_build INTERFACE ${sanitize})
	target_link_options(address_report_build INTERFACE ${sanitize})
endif()

# The test drivers' own code (not what they test): at -Og in every build
# whose type optimises. They start programs and read back what comes, which
# needs no optimiser, and at -O2 they took three times as long to compile:
# most of a build's time. What they test is built as its build says.
add_library(test_driver_build INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
	target_compile_options(test_driver_build INTERFACE $<$<CONFIG:Release,MinSizeRel>:-Og>)
endif()

# How the program is linked, for the builds that compare linking: pie (the
# toolchain's default, whatever it is), nopie (position-dependent), static
# (no dynamic loader, no shared libraries) or static-pie (static, and loaded
# at a random place). address_report_code is how the program's own code is
# compiled, and carries what that code needs of every executable it is
# linked into; address_report_link is the link itself, for the programs that
# stand for the program: address_report, and what it is measured against.
set(ADDRESS_REPORT_LINK "pie" CACHE STRING "How the program is linked: pie, nopie, static or static-pie")
set_property(CACHE ADDRESS_REPORT_LINK PROPERTY STRINGS pie nopie static static-pie)
if(NOT ADDRESS_REPORT_LINK MATCHES "^(pie|nopie|static|static-pie)$")
	message(FATAL_ERROR "ADDRESS_REPORT_LINK is pie, nopie, static or static-pie, not ${ADDRESS_REPORT_LINK}")
endif()
if(NOT ADDRESS_REPORT_LINK STREQUAL "pie" AND NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
	message(FATAL_ERROR "ADDRESS_REPORT_LINK=${ADDRESS_REPORT_LINK} is for ELF platforms")
endif()
add_library(address_report_code INTERFACE)
add_library(address_report_link INTERFACE)
target_link_libraries(address_report_link INTERFACE address_report_code)
if(ADDRESS_REPORT_LINK STREQUAL "nopie")
	# Position-dependent code cannot go into a position-independent executable.
	target_compile_options(address_report_code INTERFACE -fno-pie)
	target_link_options(address_report_code INTERFACE -no-pie)
elseif(ADDRESS_REPORT_LINK STREQUAL "static")
	target_link_options(address_report_link INTERFACE -static)
elseif(ADDRESS_REPORT_LINK STREQUAL "static-pie")
	target_compile_options(address_report_code INTERFACE -fpie)
	target_link_options(address_report_link INTERFACE -static-pie)
endif()

# How the program's own code is optimised, for the builds that compare that:
# "" (as the build type says), O3, or lto (link-time optimisation at the
# build type's level). It applies to the program and to what stands for it
# (address_report_code, and the targets program_optimized() names), not to
# address_layout nor to the test drivers: those are built as the build type
# says, the same in every such build, so that each is compiled once.
set(ADDRESS_REPORT_OPTIMIZE "" CACHE STRING "How the program's own code is optimised: \"\", O3 or lto")
set_property(CACHE ADDRESS_REPORT_OPTIMIZE PROPERTY STRINGS "" O3 lto)
if(NOT ADDRESS_REPORT_OPTIMIZE MATCHES "^(|O3|lto)$")
	message(FATAL_ERROR "ADDRESS_REPORT_OPTIMIZE is \"\", O3 or lto, not ${ADDRESS_REPORT_OPTIMIZE}")
endif()
if(ADDRESS_REPORT_OPTIMIZE STREQUAL "O3")
	target_compile_options(address_report_code INTERFACE -O3)   # after the build type's -O2: the last wins
elseif(ADDRESS_REPORT_OPTIMIZE STREQUAL "lto")
	include(CheckIPOSupported)
	check_ipo_supported(LANGUAGES CXX)   # fails the configure, saying why, where it is not
endif()

# Links the targets given, which stand for the program, with link-time
# optimisation where ADDRESS_REPORT_OPTIMIZE asks for it.
function(program_optimized)
	if(ADDRESS_REPORT_OPTIMIZE STREQUAL "lto")
		set_target_properties(${ARGN} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
	endif()
endfunction()
