# The application's serve link against the same requests written to
# quenzo-helper serve directly, over a synthetic 300,000-file index.
add_executable(app_link_bench ${CMAKE_CURRENT_LIST_DIR}/app_link_bench.cpp)
target_link_libraries(app_link_bench PRIVATE quenzo_app_link quenzo_store quenzo_search
  quenzo_process quenzo_tiny_models quenzo_bench_index)
add_dependencies(app_link_bench quenzo-helper)
target_compile_definitions(app_link_bench PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
