# tarnel_component(<name> [SPLIT_TESTS] [DEPS <targets>...] [TEST_DEPS <targets>...] [BENCH_DEPS <targets>...])
#
# Declares the component in the current directory (tarnel-<name>/, or
# encodings/<name>/ for an encoding family): a library tarnel_<name> (static,
# or shared with TARNEL_SHARED_LIBS) from
# src/**/*.cpp with public headers in include/, and (when tests are on) its
# GoogleTest binaries, whose tests ctest names "tarnel-<name>.<Suite>.<Case>":
#
#   tests/**/*.cpp          -> tarnel-<name>-tests
#   tests/duckdb/**/*.cpp   -> tarnel-<name>-duckdb-tests, the only one linked
#                              with DuckDB (tests that need the SQL engine)
#
# SPLIT_TESTS builds one binary per sub-directory of tests/ instead
# (tests/<sub>/ -> tarnel-<name>-<sub>-tests; files directly in tests/ stay in
# tarnel-<name>-tests), so that a large component's test processes start fast.
# The test targets are listed in tarnel_<name>_test_targets for the caller.
#
# With benchmarks on, each bench/<file>.cpp is a Google Benchmark binary
# linked with the library and BENCH_DEPS: bench_<file> when the file's name
# starts with the component's, else bench_<name>_<file>. Benchmarks never run
# as tests.
#
# A component without sources yet is an interface library.

# Warnings of our own code; TARNEL_WERROR turns them into errors.
function(tarnel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TARNEL_WERROR}>:-Werror>)
  # GCC 12 reports false -Wmaybe-uninitialized and -Wrestrict through
  # std::optional and std::string code it inlines when optimizing (GCC bugs
  # 105562 and 105329), and a false -Wmismatched-new-delete on coroutine
  # frames whose promise type brings its own operator new and delete (Asio's
  # awaitables, at -O1 with the sanitizers). They stay off whether or not
  # warnings are errors: a first build on a fresh machine would otherwise
  # print pages of them about code that is sound.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict -Wno-mismatched-new-delete)
  endif()
endfunction()

# Compile options of test code.
function(tarnel_test_code target)
  tarnel_warnings(${target})
  # GCC 12 reports false maybe-uninitialized warnings on aggregate test tables in optimized builds.
  target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  # The tests themselves are built to compile quickly, not to run fast: the
  # libraries they test keep the optimization they ship with.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
endfunction()

# One GoogleTest binary of component <name> from <sources>.
function(tarnel_test_binary name test_target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${test_target} ${ARG_SOURCES})
  target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                    ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${test_target} PRIVATE ${ARG_LIBS} tarnel_testing
                                               GTest::gtest GTest::gtest_main GTest::gmock)
  tarnel_test_code(${test_target})
  # A test that hangs fails by its name when its time is up, rather than
  # holding the whole run until CI's own limit.
  gtest_discover_tests(${test_target} TEST_PREFIX "tarnel-${name}." DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TARNEL_TEST_TMPDIR=${CMAKE_CURRENT_BINARY_DIR}/tmp"
                                  TIMEOUT ${TARNEL_TEST_TIMEOUT})
endfunction()

function(tarnel_component name)
  cmake_parse_arguments(ARG "SPLIT_TESTS" "" "DEPS;TEST_DEPS;BENCH_DEPS" ${ARGN})
  set(target tarnel_${name})
  # Families under encodings/ are collected for the aggregator in encodings/all.
  get_filename_component(parent_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  get_filename_component(parent_name ${parent_dir} NAME)
  if(parent_name STREQUAL "encodings" AND NOT name STREQUAL "encodings")
    set_property(GLOBAL APPEND PROPERTY TARNEL_ENCODING_FAMILY_TARGETS ${target})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    if(TARNEL_SHARED_LIBS)
      add_library(${target} SHARED ${sources})
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    tarnel_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  set(test_targets)
  if(TARNEL_BUILD_TESTS)
    set(tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${tests_dir}/*.cpp)
    file(GLOB_RECURSE duckdb_tests CONFIGURE_DEPENDS ${tests_dir}/duckdb/*.cpp)
    if(duckdb_tests)
      list(REMOVE_ITEM tests ${duckdb_tests})
    endif()

    # Group the plain tests: one group, or one per sub-directory.
    set(groups main)
    set(group_main ${tests})
    if(ARG_SPLIT_TESTS)
      set(groups)
      set(group_main)
      foreach(file IN LISTS tests)
        file(RELATIVE_PATH rel ${tests_dir} ${file})
        if(rel MATCHES "^([^/]+)/")
          set(group ${CMAKE_MATCH_1})
        else()
          set(group main)
        endif()
        list(APPEND groups ${group})
        list(APPEND group_${group} ${file})
      endforeach()
      list(REMOVE_DUPLICATES groups)
    endif()
    foreach(group IN LISTS groups)
      if(group STREQUAL "main")
        set(test_target tarnel-${name}-tests)
      else()
        set(test_target tarnel-${name}-${group}-tests)
      endif()
      if(group_${group})
        tarnel_test_binary(${name} ${test_target} SOURCES ${group_${group}} LIBS ${target} ${ARG_TEST_DEPS})
        list(APPEND test_targets ${test_target})
      endif()
    endforeach()

    if(duckdb_tests)
      tarnel_test_binary(${name} tarnel-${name}-duckdb-tests
                         SOURCES ${duckdb_tests} LIBS ${target} ${ARG_TEST_DEPS} tarnel_duckdb)
      list(APPEND test_targets tarnel-${name}-duckdb-tests)
    endif()
  endif()
  # Every family runs the shared conformance suite, whose tests its main test
  # binary instantiates.
  if(parent_name STREQUAL "encodings" AND NOT name STREQUAL "encodings" AND TARGET tarnel-${name}-tests)
    target_link_libraries(tarnel-${name}-tests PRIVATE tarnel_conformance)
  endif()
  set(${target}_test_targets ${test_targets} PARENT_SCOPE)

  if(TARNEL_BUILD_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
    foreach(bench IN LISTS benches)
      get_filename_component(stem ${bench} NAME_WE)
      if(stem MATCHES "^${name}")
        set(bench_target bench_${stem})
      else()
        set(bench_target bench_${name}_${stem})
      endif()
      add_executable(${bench_target} ${bench})
      target_link_libraries(${bench_target} PRIVATE ${target} ${ARG_BENCH_DEPS} benchmark::benchmark
                                                   benchmark::benchmark_main)
      tarnel_warnings(${bench_target})
    endforeach()
  endif()
endfunction()
