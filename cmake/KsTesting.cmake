# ks_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [GUEST_RANGE] [VULKAN] [NO_UNITY])
#
# One GoogleTest executable; its cases are discovered by ctest. It compiles
# with the tests' shared precompiled header (KsPrecompiledHeaders.cmake);
# VULKAN picks the one that holds Vulkan-Hpp too, for tests whose files
# include it. Its files compile as one unity source (most of a test file's
# cost is code generation that the files share: GoogleTest's templates, the
# standard library's); NO_UNITY keeps them apart for programs whose files
# define the same file-local names. Every test program is collected in the target ks_tests, which
# the sanitizer runs build instead of the whole tree. GUEST_RANGE
# marks tests that reserve or map the console's address range (64 GiB to
# 1 TiB), which a sanitizer's shadow memory occupies: a sanitized build skips
# them. Tests labelled "stress" are also collected in the target
# ks_stress_tests, which the ThreadSanitizer run builds alone.
function(ks_add_test name)
  cmake_parse_arguments(T "GUEST_RANGE;VULKAN;NO_UNITY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_GUEST_RANGE AND NOT KS_SANITIZE STREQUAL "")
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KS_TEST_COMPILE_OPTIONS})
  if(T_VULKAN)
    ks_precompile_headers(${name} TEST VULKAN)
  else()
    ks_precompile_headers(${name} TEST)
  endif()
  if(NOT T_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
  add_dependencies(ks_tests ${name})
  set(labels ${T_LABELS})
  if(T_GUEST_RANGE)
    list(APPEND labels guest_range)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES ENVIRONMENT "KS_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if("stress" IN_LIST labels)
    add_dependencies(ks_stress_tests ${name})
  endif()
  if(labels)
    # Labels go on after discovery: a list value does not survive the
    # discovery script's own argument handling.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
