# mirn_library(<name> SOURCES ... [DEPS ...])
#   One static library per source folder; its folder's parent (src/) is the
#   include root, so headers are included as "domain/settings/x.h".
function(mirn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# mirn_test(<name> SOURCES ... [DEPS ...])
#   One GoogleTest program per area, registered with CTest test by test.
function(mirn_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# mirn_embed_page(<output .cpp> <function> <input folder> [BROTLI] [SCRIPT_HASHES] [DEPENDS ...])
#   Generates the table of one page at build time with tools/asset_packer.
function(mirn_embed_page output function input)
  cmake_parse_arguments(ARG "BROTLI;SCRIPT_HASHES" "" "DEPENDS" ${ARGN})
  set(flags)
  if(ARG_BROTLI)
    list(APPEND flags --brotli)
  endif()
  if(ARG_SCRIPT_HASHES)
    list(APPEND flags --script-hashes)
  endif()
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND mirn_asset_packer ${flags} ${input} ${output} ${function}
    DEPENDS mirn_asset_packer ${ARG_DEPENDS}
    COMMENT "Embedding ${input} as ${function}"
    VERBATIM)
endfunction()
