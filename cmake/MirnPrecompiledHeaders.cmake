# Precompiled headers (MIRN_PCH), one per flag family, shared by every target
# of that family. Off by default: under ASan g++ 12 spends most of a compile on
# code generation and template instantiation, which a PCH does not save.
#
# gcc and clang both refuse a precompiled header in a compile that lacks a
# macro the header was built with (or defines it differently); a compile may
# define more. So each family's header is built once by a small host target
# with the fewest definitions the family shares, and every other target whose
# usage requirements carry at least those reuses it:
#   std       the common standard headers, built with -pthread (every target
#             above mirn_platform gets it through GLib's flags);
#   asio      std plus Asio's executor and awaitable, built with mirn_asio's
#             separate-compilation macros (every target linking mirn_asio);
#   *_test    either of them plus GoogleTest (GTEST_HAS_PTHREAD).
# Targets without -pthread (the page tables, the packer, the GLib-only shell
# parts) are few and build without one. The families are chosen at the end of
# the configure step from each target's link closure, so a new library needs no
# line here. The shell's GTK/WebKit headers stay out: they are parsed by a
# handful of sources only.
#
# ccache serves PCH builds only with the sloppiness its manual asks for (the
# launcher sets it, see CMakeLists.txt) and, for clang, with timestamps left out
# of the PCH. A compile that cannot use its family's header fails under -Werror
# (-Winvalid-pch) instead of silently parsing everything again.
option(MIRN_PCH "Precompile the common standard, Asio and GoogleTest headers" OFF)

# Only headers that nearly every member includes anyway: a header in the PCH
# is loaded, and its pending templates instantiated, in every member, so a
# wide list (JSON, Beast, <regex>) made small sources cost twice as much
# under ASan as without a PCH.
set(MIRN_PCH_STD_HEADERS
  <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <functional> <memory> <optional> <span> <string>
  <string_view> <utility> <vector>)
set(MIRN_PCH_ASIO_HEADERS <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>)
set(MIRN_PCH_TEST_HEADERS <gtest/gtest.h>)

if(NOT MIRN_PCH)
  return()
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # A timestamp in the PCH would make every rebuilt header a new ccache key.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

# The host of one family: an empty source compiled with exactly the family's
# requirements, so that its PCH carries nothing a member may lack.
function(_mirn_pch_host family)
  set(host mirn_pch_${family})
  if(TARGET ${host})
    return()
  endif()
  add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_host.cpp)
  target_compile_options(${host} PRIVATE -pthread)
  set(headers ${MIRN_PCH_STD_HEADERS})
  if(family MATCHES "^asio")
    target_link_libraries(${host} PRIVATE mirn_asio)
    list(APPEND headers ${MIRN_PCH_ASIO_HEADERS})
  endif()
  if(family MATCHES "_test$")
    target_link_libraries(${host} PRIVATE GTest::gtest)
    list(APPEND headers ${MIRN_PCH_TEST_HEADERS})
  endif()
  target_precompile_headers(${host} PRIVATE ${headers})
endfunction()

# Every target whose compile flags `target`'s own compile sees: its direct link
# items and, through them, their interface link items (not the link-only ones).
function(_mirn_usage_closure target out_var)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  set(seen)
  while(queue)
    list(POP_FRONT queue item)
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(next ${item} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(FILTER next EXCLUDE REGEX "^\\$<LINK_ONLY:")
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# The family of a target: empty when it has no C++ sources of its own or its
# flags lack what every family header is built with (-pthread).
function(_mirn_pch_family target out_var)
  set(${out_var} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(imported OR own OR reused OR target MATCHES "^mirn_pch_")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(NOT sources)
    return()
  endif()
  _mirn_usage_closure(${target} closure)
  get_target_property(options ${target} COMPILE_OPTIONS)
  foreach(item IN LISTS closure)
    get_target_property(more ${item} INTERFACE_COMPILE_OPTIONS)
    if(more)
      list(APPEND options ${more})
    endif()
  endforeach()
  if(NOT "-pthread" IN_LIST options)
    return()
  endif()
  set(family std)
  if(mirn_asio IN_LIST closure)
    set(family asio)
  endif()
  if(GTest::gtest IN_LIST closure OR GTest::gmock IN_LIST closure)
    string(APPEND family _test)
  endif()
  set(${out_var} ${family} PARENT_SCOPE)
endfunction()

function(_mirn_targets_below dir out_var)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _mirn_targets_below(${subdir} more)
    list(APPEND found ${more})
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(_mirn_apply_precompiled_headers)
  _mirn_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    _mirn_pch_family(${target} family)
    if(NOT family)
      continue()
    endif()
    _mirn_pch_host(${family})
    target_precompile_headers(${target} REUSE_FROM mirn_pch_${family})
  endforeach()
endfunction()

# Deferred twice: after the top-level file and after the calls other folders
# defer to its end (targets that need one defined later), so that every target exists.
function(_mirn_defer_precompiled_headers)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _mirn_apply_precompiled_headers)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _mirn_defer_precompiled_headers)
