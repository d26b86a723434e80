# Searches as users meet them: the one-query command against the program's
# bare start, and the request server's tail over distinct queries, on text
# files indexed by the real worker with the tiny test models.
add_executable(query_bench ${CMAKE_CURRENT_LIST_DIR}/query_bench.cpp)
target_link_libraries(query_bench PRIVATE quenzo_process quenzo_tiny_models nlohmann_json::nlohmann_json)
add_dependencies(query_bench quenzo-helper)
target_compile_definitions(query_bench PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
