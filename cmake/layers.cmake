# address_layout is built in layers, each a folder of tools/ and a static
# library of its own. A layer sees the headers of the layers it uses and no
# others: its code includes them as "layer/file.h", through a directory that
# holds only those layers, so that an include the wrong way fails to compile.
#
#   add_layer(NAME SOURCES file... [LINUX file...] [USES layer...])
#
# LINUX sources are built only for Linux, where /proc and ptrace are.
function(add_layer name)
	cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;LINUX;USES")
	set(target layout_${name})
	set(sources ${layer_SOURCES})
	if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
		list(APPEND sources ${layer_LINUX})
	endif()
	# A layer with nothing to build here is its headers alone.
	set(scope PUBLIC)
	if(sources)
		add_library(${target} STATIC ${sources})
	else()
		add_library(${target} INTERFACE)
		set(scope INTERFACE)
	endif()
	set(root ${CMAKE_BINARY_DIR}/layers/${name})
	file(MAKE_DIRECTORY ${root})
	file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
	target_include_directories(${target} ${scope} ${root})
	target_link_libraries(${target} ${scope} address_report_build)
	foreach(lower IN LISTS layer_USES)
		target_link_libraries(${target} ${scope} layout_${lower})
	endforeach()
	if(ADDRESS_REPORT_FUZZ AND sources)
		# Coverage for the fuzzer to steer by; the fuzz targets bring libFuzzer.
		target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
	endif()
endfunction()
