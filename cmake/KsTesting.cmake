# ks_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [GUEST_RANGE] [VULKAN] [NO_UNITY]
#             [SHARDS <n>] [PER_CASE])
#
# One GoogleTest executable. It compiles with the tests' shared precompiled
# header (KsPrecompiledHeaders.cmake); VULKAN picks the one that holds
# Vulkan-Hpp too, for tests whose files include it. Its files compile as one
# unity source (most of a test file's cost is code generation that the files
# share: GoogleTest's templates, the standard library's); NO_UNITY keeps them
# apart for programs whose files define the same file-local names. Every test
# program is collected in the target ks_tests, which the sanitizer runs build
# instead of the whole tree. GUEST_RANGE marks tests that reserve or map the
# console's address range (64 GiB to 1 TiB), which a sanitizer's shadow memory
# occupies: a sanitized build skips them. Programs named in
# tests/plain_only.cmake are left out of sanitized builds too (the reasons are
# there). Tests labelled "stress" are also collected in the target
# ks_stress_tests, which the ThreadSanitizer run builds alone.
#
# How ctest runs it: the whole program is one test, all its cases in one
# process, so a device, a window or a child program set up once per program
# serves every case. SHARDS <n> splits a long program into n tests of about
# equal size (GoogleTest's sharding), so that ctest can run them side by side.
# PER_CASE runs every case in a process of its own, for programs whose cases
# need a fresh process (or with -DKS_TEST_PER_CASE=ON, every program: ctest
# then lists single cases, at the price of one process start each). Every run
# goes through scripts/run-test.sh, which records its CPU-seconds when
# KS_TEST_COST_LOG names a file. Programs named in tests/run_first.cmake
# start before the others (ctest's COST), so that a long one does not run on
# alone at the end of its stage.
option(KS_TEST_PER_CASE "Run every test case in a process of its own" OFF)
set(KS_TEST_RUNNER ${CMAKE_SOURCE_DIR}/scripts/run-test.sh)
include(${CMAKE_SOURCE_DIR}/tests/plain_only.cmake)
include(${CMAKE_SOURCE_DIR}/tests/run_first.cmake)

function(ks_add_test name)
  cmake_parse_arguments(T "GUEST_RANGE;VULKAN;NO_UNITY;PER_CASE" "SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KS_SANITIZE STREQUAL "" AND (T_GUEST_RANGE OR name IN_LIST KS_PLAIN_ONLY_TESTS))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        ks_test_known_leaks_hook)
  target_compile_options(${name} PRIVATE ${KS_TEST_COMPILE_OPTIONS})
  if(T_VULKAN)
    ks_precompile_headers(${name} TEST VULKAN)
  else()
    ks_precompile_headers(${name} TEST)
  endif()
  if(T_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  add_dependencies(ks_tests ${name})
  set(labels ${T_LABELS})
  if(T_GUEST_RANGE)
    list(APPEND labels guest_range)
  endif()
  if("stress" IN_LIST labels)
    add_dependencies(ks_stress_tests ${name})
  endif()
  set(environment "KS_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # ctest starts the tests of higher cost first; the listed programs in
  # their order, before every other.
  set(cost 0)
  list(FIND KS_RUN_FIRST_TESTS ${name} first_index)
  if(first_index GREATER -1)
    list(LENGTH KS_RUN_FIRST_TESTS first_count)
    math(EXPR cost "1000 * (${first_count} - ${first_index})")
  endif()

  if(T_PER_CASE OR KS_TEST_PER_CASE)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KS_TEST_RUNNER})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_LIST ${name}_TESTS
      PROPERTIES ENVIRONMENT "${environment}")
    if(labels)
      # Labels go on after discovery: a list value does not survive the
      # discovery script's own argument handling.
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${script}
        "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
    return()
  endif()

  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${KS_TEST_RUNNER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    if(cost GREATER 0)
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}/${shard} COMMAND ${KS_TEST_RUNNER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name}/${shard} PROPERTIES
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    if(cost GREATER 0)
      set_tests_properties(${name}/${shard} PROPERTIES COST ${cost})
    endif()
    if(labels)
      set_tests_properties(${name}/${shard} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endfunction()
