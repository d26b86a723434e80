# The index run beside busy programs: the worker's CPU per file and the
# programs' throughput, against each alone and against the former engine
# threads, and the run confined to some processors while the others are busy
# (tiny models, a generated folder).
add_executable(busy_index_bench ${CMAKE_CURRENT_LIST_DIR}/busy_index_bench.cpp)
target_link_libraries(busy_index_bench PRIVATE quenzo_tiny_models quenzo_image_fixtures
  quenzo_testing)
add_dependencies(busy_index_bench quenzo-helper)
target_compile_definitions(busy_index_bench PRIVATE QUENZO_HELPER_PATH="$<TARGET_FILE:quenzo-helper>")
