# What a worker process loads for the work it does: the libraries of the
# usage line, status, estimate, search and a request server after its first
# search, the one-query search against the sqlite3 shell, and a request
# server's start to its first search on the large index.
add_executable(loading_bench ${CMAKE_CURRENT_LIST_DIR}/loading_bench.cpp)
target_link_libraries(loading_bench PRIVATE quenzo_process quenzo_tiny_models quenzo_bench_index
  nlohmann_json::nlohmann_json)
add_dependencies(loading_bench quenzo-helper)
target_compile_definitions(loading_bench PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
