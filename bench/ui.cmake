# ui benchmarks: start-up to the first shown window, and the monitor's growth.
add_executable(ui_startup_child ui_startup_child.cpp)
target_link_libraries(ui_startup_child PRIVATE rs485_ui rs485_sim Qt6::Widgets)

add_executable(ui_startup_bench ui_startup_bench.cpp)
target_compile_definitions(ui_startup_bench PRIVATE RS485_STARTUP_CHILD="$<TARGET_FILE:ui_startup_child>")
target_link_libraries(ui_startup_bench PRIVATE Qt6::Core benchmark::benchmark)
add_dependencies(ui_startup_bench ui_startup_child)

add_executable(ui_monitor_bench ui_monitor_bench.cpp)
target_link_libraries(ui_monitor_bench PRIVATE rs485_ui rs485_sim Qt6::Widgets benchmark::benchmark)
