# Third-party libraries: Debian packages, plus DuckDB from the setup script's cache.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(roaring REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
if(TARNEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARNEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Asio is header-only and used standalone (no Boost). Asio decides whether
# it has aligned_alloc from a macro of the standard library's headers, so the
# answer depended on include order: translation units disagreed and memory
# from operator new was released with free. Fix the answer for all of them.
add_library(tarnel_asio INTERFACE)
target_compile_definitions(tarnel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_link_libraries(tarnel_asio INTERFACE Threads::Threads)

# DuckDB: prebuilt shared library. Its headers are marked SYSTEM so their
# warnings do not count against ours.
if(TARNEL_FUZZ)
  return()  # the harnesses never link DuckDB
endif()
if(NOT EXISTS "${TARNEL_DUCKDB_DIR}/lib/libduckdb.so")
  message(FATAL_ERROR "DuckDB not found in ${TARNEL_DUCKDB_DIR}; run scripts/setup.sh")
endif()
add_library(tarnel_duckdb SHARED IMPORTED GLOBAL)
set_target_properties(tarnel_duckdb PROPERTIES
  IMPORTED_LOCATION "${TARNEL_DUCKDB_DIR}/lib/libduckdb.so"
  IMPORTED_NO_SONAME ON
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${TARNEL_DUCKDB_DIR}/include"
  INTERFACE_INCLUDE_DIRECTORIES "${TARNEL_DUCKDB_DIR}/include")
set(CMAKE_BUILD_RPATH "${TARNEL_DUCKDB_DIR}/lib")
