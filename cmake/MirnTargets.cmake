# mirn_library(<name> SOURCES ... [DEPS ...])
#   One static library per source folder; its folder's parent (src/) is the
#   include root, so headers are included as "domain/settings/x.h".
function(mirn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# mirn_register_tests(<program> <tier> <GoogleTest filter>)
#   Registers the tests of one program that the filter selects, labelled with
#   their tier. Tests in namespaces run beside the others: each names its
#   namespaces and links after its process and keeps its addresses inside
#   them.
function(mirn_register_tests program tier filter)
  include(GoogleTest)
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
    PROPERTIES TIMEOUT 300 LABELS ${tier})
endfunction()

# mirn_test(<name> LABEL <tier> SOURCES ... [DEPS ...] [LOOPBACK <pattern>...] [NETNS <pattern>...]
#           [DRIVES <pattern>...])
#   One GoogleTest program per area, registered with CTest test by test. Every
#   test carries one tier label (see the README's test section): the program's
#   LABEL, or loopback / netns / drives for the tests that match one of the
#   GoogleTest patterns given there ("Suite.*", "Suite.Name"), so that a program can hold
#   both fast cases and cases that speak over real sockets, namespaces or
#   mounted drives.
function(mirn_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS;LOOPBACK;NETNS;DRIVES" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "mirn_test(${name}): LABEL is missing")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} mirn_test_support GTest::gmock GTest::gtest_main)
  set(split)
  foreach(tier IN ITEMS loopback netns drives)
    string(TOUPPER ${tier} key)
    if(NOT ARG_${key})
      continue()
    endif()
    # The pattern and its parameterised instantiations ("Prefix/Suite.Name/0").
    set(filter)
    foreach(pattern IN LISTS ARG_${key})
      list(APPEND filter "${pattern}" "*/${pattern}")
    endforeach()
    list(APPEND split ${filter})
    list(JOIN filter ":" filter)
    mirn_register_tests(${name} ${tier} "${filter}")
  endforeach()
  set(rest)
  if(split)
    list(JOIN split ":" rest)
    set(rest "-${rest}")
  endif()
  mirn_register_tests(${name} ${ARG_LABEL} "${rest}")
  # Every test runs in a process of its own. Linked position-independent, a
  # program has each address in its data patched by the loader at every
  # start: under the sanitizers that is millions (their record of every
  # check and every global), about half of an empty test's cost. At a fixed
  # address the linker resolves them once.
  target_link_options(${name} PRIVATE -no-pie)
endfunction()

# mirn_embed_page(<output .cpp> <qualified function> <input folder> [BROTLI] [SCRIPT_HASHES] [DEPENDS ...])
#   Generates the table of one page at build time with tools/asset_packer,
#   reached through the function named with its namespace (mirn::api::phone_asset_table).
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

# mirn_embed_png_pixels(<output .cpp> <qualified function> <icon .png>)
#   Generates `std::span<const unsigned char> <function>()` with the icon's
#   pixels, decoded at build time by tools/asset_packer into rows of RGBA.
function(mirn_embed_png_pixels output function png)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND mirn_asset_packer --png-pixels ${png} ${output} ${function}
    DEPENDS mirn_asset_packer ${png}
    COMMENT "Embedding the pixels of ${png} as ${function}"
    VERBATIM)
endfunction()
