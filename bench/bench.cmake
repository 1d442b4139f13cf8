# Benchmarks (Google Benchmark): the cost of signing a request and of decoding
# a zone listing, each measured beside its floor in the same run, and the
# change-to-update latency of -iface6 against the local simulator. Run them
# with tools/bench, which builds them in Release mode.
find_package(benchmark REQUIRED)
find_package(GTest REQUIRED)

# The latency benchmark runs the simulator and makes a network namespace
# with the test helpers (src/testing/), built here even without the tests.
kiro_include_root(testing testing)
add_library(kiro_bench_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/testing/sim_server.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/src/testing/network_namespace_linux.cc)
target_include_directories(kiro_bench_support PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/layers/testing)
target_compile_definitions(kiro_bench_support PRIVATE KIRO_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
target_compile_options(kiro_bench_support PRIVATE ${kiro_warnings})
target_link_libraries(kiro_bench_support PUBLIC kiro_platform PRIVATE kiro_rapidjson GTest::gtest)

add_executable(kiro_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_main.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/decoding_bench.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/iface_bench.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/signing_bench.cc)
target_compile_options(kiro_bench PRIVATE ${kiro_warnings})
target_link_libraries(kiro_bench PRIVATE kiro_agent kiro_bench_support kiro_rapidjson
                      benchmark::benchmark)
