# Helpers that give every module and test the same shape.

# Warnings are errors on our own code only.
# GCC 12 reports false -Wrestrict errors for `"text" + std::string` at -O3 (GCC bug 105651),
# so that one check is off there.
function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# tavrin_add_module(<name> [SOURCES ...] [DEPS ...])
# One library target per deliverable module, used through the alias tavrin::<name>.
# A module without sources is an interface target until its code lands.
function(tavrin_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tavrin_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tavrin::${name} ALIAS ${name})
endfunction()

# tavrin_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TEST_PREFIX <prefix>])
# TEST_PREFIX goes before every discovered test name, so `ctest -R <prefix>` picks the lot.
function(tavrin_add_test name)
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests may make and read picture files with OpenCV's own codecs. The library is recorded
  # only in the tests that call it: it brings some eighty libraries, which would slow the
  # start of every other test process.
  target_link_libraries(${name} PRIVATE -Wl,--push-state,--as-needed opencv_imgcodecs
                        -Wl,--pop-state)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVRIN_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  tavrin_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}"
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
