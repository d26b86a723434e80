# The request server's cost per search against calling the ranking directly,
# and the server's start to its ready line. Query vectors come from the tiny
# test model (their making is not what is measured).
add_executable(serve_bench ${CMAKE_CURRENT_LIST_DIR}/serve_bench.cpp)
target_link_libraries(serve_bench PRIVATE quenzo_helper_core quenzo_process quenzo_tiny_models quenzo_bench_index)
add_dependencies(serve_bench quenzo-helper)
target_compile_definitions(serve_bench PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
