# serial benchmarks: the exchange through the serial-port backend over a
# pseudo-terminal (Unix only).
if(UNIX)
  add_executable(serial_exchange_bench serial_exchange_bench.cpp)
  target_link_libraries(serial_exchange_bench PRIVATE rs485_send rs485_d2xx_serial rs485_ptybus Qt6::Core
                        benchmark::benchmark)
endif()
