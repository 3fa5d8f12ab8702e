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
