# The warnings everything here is built with.
add_library(address_report_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
	target_compile_options(address_report_warnings INTERFACE -Wall -Wextra -Wpedantic)
endif()
