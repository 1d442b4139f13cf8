# Benchmarks (Google Benchmark): the cost of signing a request and of decoding
# a zone listing, each measured beside its floor in the same run. Run them
# with tools/bench, which builds them in Release mode.
find_package(benchmark REQUIRED)

add_executable(kiro_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_main.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/decoding_bench.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/bench/signing_bench.cc)
target_compile_options(kiro_bench PRIVATE ${kiro_warnings})
target_link_libraries(kiro_bench PRIVATE kiro_agent kiro_rapidjson benchmark::benchmark)
