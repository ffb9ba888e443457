# VOKR_LIBRARY_PCH: the standard headers that most library sources include, precompiled once
# and used by every library's sources, which otherwise parse them again in each translation
# unit. Off by default: ccache does not cache compilations that use a precompiled header.
if(VOKR_LIBRARY_PCH)
  add_library(vokr_library_pch OBJECT "${PROJECT_SOURCE_DIR}/src/empty_unit.cpp")
  target_precompile_headers(vokr_library_pch PRIVATE
    <algorithm> <array> <atomic> <cfloat> <climits> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
    <cstring> <functional> <limits> <map> <memory> <mutex> <new> <numeric> <set> <string>
    <unordered_map> <utility> <vector>)
endif()

# A library's sources use the precompiled standard headers (VOKR_LIBRARY_PCH).
function(vokr_library_use_pch name)
  if(TARGET vokr_library_pch)
    target_precompile_headers(${name} REUSE_FROM vokr_library_pch)
  endif()
endfunction()

# One static library per subsystem folder: every .cpp in the folder belongs to it.
function(vokr_library name dir)
  file(GLOB _sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  if(NOT _sources)
    # Subsystems not yet written still get a target, so others can link them.
    set(_sources "${PROJECT_SOURCE_DIR}/src/empty_unit.cpp")
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  vokr_library_use_pch(${name})
endfunction()

# One GoogleTest executable per layer test folder, registered with ctest test by test and
# once whole.
function(vokr_unit_tests name dir)
  file(GLOB _tests CONFIGURE_DEPENDS "${dir}/*_test.cpp" "${dir}/test_environment.cpp")
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_options(${name} PRIVATE ${VOKR_TEST_CODE_OPTIONS})
  if(TARGET vokr_test_pch)
    target_precompile_headers(${name} REUSE_FROM vokr_test_pch)
  endif()
  # Under the sanitizers each binary runs once, whole: one test per process would start the
  # instrumented binary hundreds of times. A parameterised test is named without its value:
  # printed as bytes, a value holding a pointer gives a new name at every build, and ctest
  # could not match the test to its time on the runs before.
  if(NOT VOKR_SANITIZE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "${VOKR_TEST_ENVIRONMENT}")
  endif()
  # The whole binary in one process and in a random order (the seed is printed): tests must
  # not depend on state that another test left behind. VOKR_WHOLE_BINARY_TESTS=OFF leaves
  # these out of a build whose tests run one by one, when a sanitizer build runs them whole.
  if(NOT VOKR_SANITIZE AND NOT VOKR_WHOLE_BINARY_TESTS)
    return()
  endif()
  set(_whole_arguments --gtest_shuffle --gtest_brief=1)
  if(VOKR_SANITIZE AND VOKR_SANITIZE_SKIPPED_TESTS)
    list(JOIN VOKR_SANITIZE_SKIPPED_TESTS ":" _skipped)
    list(APPEND _whole_arguments "--gtest_filter=-${_skipped}")
  endif()
  add_test(NAME ${name}.whole_shuffled COMMAND ${name} ${_whole_arguments})
  # No COST here: the whole binaries are among the longest tests, and the times in ctest's
  # seeded cost file (tests/CMakeLists.txt) start them first, the longest of them before the
  # others; a COST property would override those times.
  set_tests_properties(${name}.whole_shuffled PROPERTIES ENVIRONMENT "${VOKR_TEST_ENVIRONMENT}")
endfunction()
