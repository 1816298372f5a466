# sim benchmarks.
add_executable(sim_exchange_bench sim_exchange_bench.cpp)
target_link_libraries(sim_exchange_bench PRIVATE rs485_send rs485_sim benchmark::benchmark)
