# tarnel_component(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Declares the component in tarnel-<name>/: a static library tarnel_<name> from
# src/**/*.cpp with public headers in include/, and (when tests are on) one
# GoogleTest binary from tests/**/*.cpp whose tests ctest names
# "tarnel-<name>.<Suite>.<Case>". A component without sources yet is an
# interface library.
function(tarnel_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(target tarnel_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(TARNEL_BUILD_TESTS AND tests)
    set(test_target tarnel-${name}-tests)
    add_executable(${test_target} ${tests})
    target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} tarnel_testing GTest::gtest GTest::gtest_main GTest::gmock)
    # GCC 12 reports false maybe-uninitialized warnings on aggregate test tables in optimized builds.
    target_compile_options(${test_target} PRIVATE -Wall -Wextra -Wno-maybe-uninitialized)
    gtest_discover_tests(${test_target} TEST_PREFIX "tarnel-${name}." DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "TARNEL_TEST_TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp")
  endif()
endfunction()
