# Precompiled headers shared across targets.
#
#   ks_precompile_headers(<target> [VULKAN] [TEST])
#
# Gives <target> one of the tree's shared precompiled headers instead of a
# header of its own: the standard library and fmt;
# VULKAN adds Vulkan-Hpp (with the tree's Vulkan-Hpp switches, see
# Dependencies.cmake) for targets that include it; TEST adds GoogleTest and
# GoogleMock (ks_add_test passes it for every test program). Call it once per
# target, for every new library or program:
#
#   add_library(ks_texture_cache STATIC ...)
#   target_link_libraries(ks_texture_cache PUBLIC ks_vulkan)
#   ks_precompile_headers(ks_texture_cache VULKAN)
#
# Each header is compiled once per build folder and position-independence
# kind (libraries -fPIC, programs -fPIE), by a small anchor target, and reused
# by every target that asks for it (PRECOMPILE_HEADERS_REUSE_FROM). A header
# is only valid for compilations with the same flags, so the anchor and its
# users agree on everything that matters: the whole tree shares one set of
# compile options (warnings, sanitizers), and the helper adds the headers'
# compile-only requirements (definitions, include folders) to the target.
# GCC checks the header against every compilation (-Winvalid-pch, which CMake
# passes) and falls back to the plain headers if it does not fit.
#
# Sources that must see their own macros before a header that the
# precompiled header holds (for instance a file that defines an
# implementation switch for a header-only library) opt out with the source
# property SKIP_PRECOMPILE_HEADERS.
#
# The precompiled header makes every header it holds visible to every file
# of the target: keep including what each file uses, so that a build with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON still compiles.

set(KS_PCH_STANDARD_HEADERS
  <algorithm> <array> <atomic> <bit> <cerrno> <chrono> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <ctime> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view>
  <thread> <type_traits> <unordered_map> <utility> <vector>)
# Boost stays out: the GPU side configures it for its own targets
# (BOOST_NO_EXCEPTIONS), and a header compiled without that setting would fit
# none of them.
set(KS_PCH_LIBRARY_HEADERS <fmt/format.h>)
set(KS_PCH_VULKAN_HEADERS <vulkan/vulkan.hpp>)
set(KS_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# Compile-only requirements of the libraries the headers come from: a user
# of the precompiled header compiles with their definitions and include
# folders whether or not it links them.
add_library(ks_pch_library_usage INTERFACE)
foreach(lib fmt::fmt)
  target_compile_definitions(ks_pch_library_usage INTERFACE
    $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  target_include_directories(ks_pch_library_usage SYSTEM INTERFACE
    $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()

set(KS_PCH_ANCHOR_SOURCE ${CMAKE_BINARY_DIR}/ks_pch/anchor.cpp)
file(WRITE ${KS_PCH_ANCHOR_SOURCE}.in "// Compiles the shared precompiled header it is built with.\n")
configure_file(${KS_PCH_ANCHOR_SOURCE}.in ${KS_PCH_ANCHOR_SOURCE} COPYONLY)

# The anchor target that compiles the header <content> for <pic_kind>
# (pic or pie); created the first time a target asks for it.
function(_ks_pch_anchor content pic_kind out_var)
  set(anchor ks_pch_${content}_${pic_kind})
  set(${out_var} ${anchor} PARENT_SCOPE)
  if(TARGET ${anchor})
    return()
  endif()
  add_library(${anchor} OBJECT EXCLUDE_FROM_ALL ${KS_PCH_ANCHOR_SOURCE})
  if(pic_kind STREQUAL "pie")
    # An object library compiles as a library would (-fPIC); the programs'
    # header needs the programs' flag.
    set_target_properties(${anchor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${anchor} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  set(headers ${KS_PCH_STANDARD_HEADERS} ${KS_PCH_LIBRARY_HEADERS})
  target_link_libraries(${anchor} PRIVATE ks_pch_library_usage)
  if(content MATCHES "vulkan")
    list(APPEND headers ${KS_PCH_VULKAN_HEADERS})
    target_link_libraries(${anchor} PRIVATE ks_dep_vulkan)
  endif()
  if(content MATCHES "test")
    list(APPEND headers ${KS_PCH_TEST_HEADERS})
    target_link_libraries(${anchor} PRIVATE GTest::gtest GTest::gmock)
    # The test programs' own options (KsTesting.cmake), which the header
    # must match to be used.
    target_compile_options(${anchor} PRIVATE ${KS_TEST_COMPILE_OPTIONS})
  endif()
  target_precompile_headers(${anchor} PRIVATE ${headers})
endfunction()

function(ks_precompile_headers target)
  cmake_parse_arguments(P "VULKAN;TEST" "" "" ${ARGN})
  set(content core)
  if(P_VULKAN)
    set(content vulkan)
  endif()
  if(P_TEST)
    string(APPEND content _test)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(pic_kind pie)
  else()
    set(pic_kind pic)
  endif()
  _ks_pch_anchor(${content} ${pic_kind} anchor)
  target_link_libraries(${target} PRIVATE ks_pch_library_usage)
  if(P_VULKAN)
    target_link_libraries(${target} PRIVATE ks_dep_vulkan)
  endif()
  if(P_TEST)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${anchor})
endfunction()

# ks_precompile_headers_in_directory(<dir>): the shared header for every
# program and library defined in <dir> and its subfolders that has none of
# its own: with Vulkan-Hpp for those that link Vulkan-Hpp (directly or
# through the libraries they link). The top CMakeLists.txt calls it for the
# benchmarks, each one a file that otherwise parsed the standard library,
# fmt and Vulkan-Hpp by itself.
function(_ks_links_vulkan target out_var)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "ks_dep_vulkan")
      set(${out_var} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${item} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link MATCHES "[$<>]")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out_var} FALSE PARENT_SCOPE)
endfunction()

function(ks_precompile_headers_in_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" OR own OR reused)
      continue()
    endif()
    _ks_links_vulkan(${target} vulkan)
    if(vulkan)
      ks_precompile_headers(${target} VULKAN)
    else()
      ks_precompile_headers(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ks_precompile_headers_in_directory(${subdir})
  endforeach()
endfunction()
